// Plugins (SAORI libraries) that a ghost calls: loaded on first use, one
// instance per library however many times it is named, and all unloaded at
// the end of the session.  A plugin exports load (or loadu), request and
// unload, called as a SHIORI module's are, with blocks of the platform's
// kind.  Nothing here touches the interpreter; every call runs on the
// worker, and the process-wide state a plugin's code changes (the C
// runtime's locale, the floating-point environment) is put back after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/shared_library.h"

namespace script::saori {

// Loads the plugin at `path` (a full path) and calls its load: loadu with
// its folder in UTF-8 when it exports one, else load with its folder in the
// system's narrow encoding.  Its id (never 0, never reused), or 0 with why
// in one phrase.  A plugin loaded already answers its id again.
long Open(std::string_view path, platform::PathBytes bytes, std::string *why);

// Sends a request to a loaded plugin; false, with why, when it is not
// loaded (any more) or answered no block.  `*reply` holds the reply's bytes.
bool Request(long id, std::string_view request, std::string *reply, std::string *why);

// Calls its unload and releases the library; false when it was not loaded.
bool Close(long id);

// Unloads every plugin, newest first: the end of the session.
void CloseAll();

// How many plugins are loaded now.
std::size_t LoadedCount();

}  // namespace script::saori
