// A SHIORI module opened with dlopen() and called through its three entry
// points, following the block convention of the public header: request and
// directory blocks are malloc() memory handed over to the module, reply
// blocks are taken over from it and released with free().
#ifndef SHIORI_HOST_SHIORI_LIBRARY_H
#define SHIORI_HOST_SHIORI_LIBRARY_H

#include <memory>
#include <string>
#include <string_view>

#include "shiori_module.h"

namespace shiori_host {

struct Reply {
    bool has_block = false;  // false: the module could not allocate a reply block
    long length = 0;         // the length the module stored
    std::string bytes;       // the reply, when has_block and length >= 0
};

class ShioriLibrary {
public:
    // Opens the module file and resolves load, request and unload.  On
    // failure returns null and sets error to a one-line reason.
    static std::unique_ptr<ShioriLibrary> open(const std::string &path, std::string &error);

    // The library stays mapped unless close() is called: a module whose
    // unload() was declined, or whose load() failed, may still run code.
    ~ShioriLibrary() = default;
    ShioriLibrary(const ShioriLibrary &) = delete;
    ShioriLibrary &operator=(const ShioriLibrary &) = delete;

    bool load(std::string_view base_dir);
    Reply request(std::string_view request);
    bool unload();

    // dlclose(); only for a module whose unload() answered 1.
    void close();

private:
    ShioriLibrary() = default;

    void *handle_ = nullptr;
    shiori_load_fn load_ = nullptr;
    shiori_request_fn request_ = nullptr;
    shiori_unload_fn unload_ = nullptr;
};

}  // namespace shiori_host

#endif
