// What module_client needs of the operating system: a library opened by
// file name, its exported functions, and the blocks of the module's calling
// convention.  posix.cpp implements it with dlopen() and malloc();
// windows.cpp with LoadLibraryA()/GetProcAddress() and GlobalAlloc(GPTR)/
// GlobalFree().  Nothing else in module_client touches the system's loader
// or allocator.
#ifndef MODULE_CLIENT_PLATFORM_H
#define MODULE_CLIENT_PLATFORM_H

#include <cstddef>
#include <string>
#include <string_view>

#include "shiori_module.h"

namespace module_client::platform {

// The loader's handle of an open library; null for none.
using LibraryHandle = void *;

// The path handed to the loader so that it opens the file named, and never
// searches its library path for a bare name ("shiori-ruby.so" is taken from
// the current directory).  On Windows it is the absolute path.
std::string LoaderPath(std::string_view path);

// Opens the library at path (as LoaderPath gives it) and runs its
// initialisers.  On failure returns null and sets reason to the loader's
// message, without the file name when the message starts with it.
LibraryHandle OpenLibrary(const std::string &path, std::string &reason);

// The address of the exported function name, or null.
void *FindFunction(LibraryHandle library, const char *name);

// Unmaps the library, if the loader lets it go.
void CloseLibrary(LibraryHandle library);

// A block of n bytes that the module may release (n == 0 gives a real block
// too); null when memory runs out.  On Windows one zero byte follows the n.
shiori_block AllocateBlock(std::size_t n);

// Releases a block that the module handed over.  A null block is ignored.
void ReleaseBlock(shiori_block block);

}  // namespace module_client::platform

#endif
