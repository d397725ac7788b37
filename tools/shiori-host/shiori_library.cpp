#include "shiori_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "host_paths.h"

namespace shiori_host {

namespace {

// A malloc() block holding bytes, for the module to take over.  Never null,
// even for no bytes, as the module expects a real block.
shiori_block make_block(std::string_view bytes) {
    void *block = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (block == nullptr) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// The loader's last message, without the "file: " it starts with when it
// names the file that the caller names already.
std::string last_dl_error(const std::string &file) {
    const char *message = dlerror();
    std::string text = message != nullptr ? message : "unknown dynamic loader error";
    const std::string prefix = file + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return text;
}

}  // namespace

std::unique_ptr<ShioriLibrary> ShioriLibrary::open(const std::string &path, std::string &error) {
    const std::string file = file_path_for_dlopen(path);
    dlerror();
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = "cannot load module " + path + ": " + last_dl_error(file);
        return nullptr;
    }
    std::unique_ptr<ShioriLibrary> library(new ShioriLibrary);
    library->handle_ = handle;
    library->load_ = reinterpret_cast<shiori_load_fn>(dlsym(handle, "load"));
    library->request_ = reinterpret_cast<shiori_request_fn>(dlsym(handle, "request"));
    library->unload_ = reinterpret_cast<shiori_unload_fn>(dlsym(handle, "unload"));

    std::string missing;
    if (library->load_ == nullptr) missing += " load";
    if (library->request_ == nullptr) missing += " request";
    if (library->unload_ == nullptr) missing += " unload";
    if (!missing.empty()) {
        // Nothing of it has run but its initialisers, so it can go.
        library->close();
        error = path + " is not a SHIORI module (missing:" + missing + ")";
        return nullptr;
    }
    return library;
}

bool ShioriLibrary::load(std::string_view base_dir) {
    return load_(make_block(base_dir), static_cast<long>(base_dir.size())) != 0;
}

Reply ShioriLibrary::request(std::string_view request) {
    Reply reply;
    reply.length = static_cast<long>(request.size());
    shiori_block block = request_(make_block(request), &reply.length);
    if (block == nullptr) return reply;
    reply.has_block = true;
    if (reply.length > 0) reply.bytes.assign(static_cast<const char *>(block), static_cast<std::size_t>(reply.length));
    std::free(block);
    return reply;
}

bool ShioriLibrary::unload() { return unload_() != 0; }

void ShioriLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    load_ = nullptr;
    request_ = nullptr;
    unload_ = nullptr;
}

}  // namespace shiori_host
