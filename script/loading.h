#pragma once

#include <string>

#include "script/ruby_api.h"

namespace script {

// Reads "shiori.rb" from the base directory, evaluates it at the top level
// and stores "Shiori.new" in *instance.  A missing script ends this quietly
// on the console; an unreadable one or one that raises is reported there.
// *instance is only written by a successful "Shiori.new"; otherwise *whyNot
// gets one line in UTF-8 that says why there is none, for the error replies.
void LoadScript(const char *baseDirectory, ruby::VALUE *instance, std::string *whyNot);

}  // namespace script
