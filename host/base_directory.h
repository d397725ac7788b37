#pragma once

#include "bytes/byte_string.h"

// The module's copy of the base directory: exactly the bytes of the latest
// load, empty until then.  Paths are formed by appending a name to it.
extern ByteString g_baseDirectory;
