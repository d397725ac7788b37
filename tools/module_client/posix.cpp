// The POSIX side of module_client: dlopen() and malloc()/free(), the
// convention include/shiori_module.h gives for POSIX hosts.
#include <dlfcn.h>

#include <cstdlib>

#include "module_client/platform.h"

namespace module_client::platform {

std::string LoaderPath(std::string_view path) {
    if (path.find('/') != std::string_view::npos) return std::string(path);
    // dlopen() searches its library path for a name without a slash, so "shiori-ruby.so" goes in
    // as "./shiori-ruby.so".
    return "./" + std::string(path);
}

LibraryHandle OpenLibrary(const std::string &path, std::string &reason) {
    // Clears an error left by an earlier call, so that the message read below belongs to this
    // dlopen().
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char *message = dlerror();
    reason = message != nullptr ? message : "unknown dynamic loader error";
    const std::string prefix = path + ": ";
    // For path "./a.so", "./a.so: not found" is cut to "not found"; a message without that prefix
    // stays whole.
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    return nullptr;
}

void *FindFunction(LibraryHandle library, const char *name) { return dlsym(library, name); }

void CloseLibrary(LibraryHandle library) { dlclose(library); }

// malloc(0) may return null, which callers would take for exhausted memory.
shiori_block AllocateBlock(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }

void ReleaseBlock(shiori_block block) { std::free(block); }

}  // namespace module_client::platform
