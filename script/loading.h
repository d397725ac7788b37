#pragma once

#include "script/ruby_api.h"

namespace script {

// Reads "shiori.rb" from the base directory, evaluates it at the top level
// and stores "Shiori.new" in *instance.  A missing or unreadable script ends
// this quietly; a script that raises is reported on the console.  *instance
// is only written by a successful "Shiori.new".
void LoadScript(const char *baseDirectory, ruby::VALUE *instance);

}  // namespace script
