// The plugins' calls as the ghost kit's Ruby side reaches them.
#pragma once

#include "script/interpreter.h"

namespace script {

// An object with the plugins' calls, for kit/shiori_kit/saori.rb:
//   open(path, utf8)  -> the plugin's id, or a String saying why not
//                        (`path` is bytes: UTF-8 when `utf8`, else the
//                        system's narrow encoding)
//   request(id, text) -> the reply's bytes, or nil (then `failure` says why)
//   close(id)         -> true, or false when it was not loaded
//   failure           -> why the latest request failed
// Made once per interpreter; call it under protection.
rb::VALUE SaoriCalls();

}  // namespace script
