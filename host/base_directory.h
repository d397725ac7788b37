#pragma once

#include <string_view>

#include "protocol/byte_string.h"

namespace host {

// The module's copy of the base directory: the bytes of the latest load
// that named one, with its trailing separator, empty until then.  Paths
// are formed by appending a name to it.
extern protocol::ByteString g_baseDirectory;

// The directory as the module uses it: the host's bytes up to the first
// NUL, with the platform's separator added when they do not end in one,
// so that the script, the library tree and the console are inside the
// directory.  Empty when the bytes start with a NUL.
protocol::ByteString WithTrailingSeparator(std::string_view directory);

// Whether the host's bytes name a directory: some, and not starting with a
// NUL.
bool NamesDirectory(std::string_view bytes);

}  // namespace host
