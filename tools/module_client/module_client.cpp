/*
 * Opens a SHIORI module as a dynamic library and calls its three entry points, passing bytes as a
 * block and a long length. Open resolves the functions, and Load, Request and Unload call through
 * the stored pointers, so they are valid only between a successful Open and Close. Blocks passed
 * in are not freed here; a reply's block is.
 */
#include "module_client/module_client.h"

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "module_client/platform.h"

namespace module_client {

namespace {

// Lengths cross the boundary as a long, which holds 32 bits on Windows.
long BlockLength(std::string_view bytes) {
    // Without this check the cast could turn a size negative: 2147483648 bytes does not fit a
    // 32-bit long.
    if (bytes.size() > static_cast<std::size_t>(LONG_MAX)) throw std::length_error("block too long for a long");
    return static_cast<long>(bytes.size());
}

template <class Fn>
Fn Resolve(platform::LibraryHandle library, const char *name) {
    return reinterpret_cast<Fn>(platform::FindFunction(library, name));
}

}  // namespace

shiori_block NewBlock(std::string_view bytes) {
    shiori_block block = platform::AllocateBlock(bytes.size());
    if (block == nullptr) throw std::bad_alloc();
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

void FreeBlock(shiori_block block) {
    if (block != nullptr) platform::ReleaseBlock(block);
}

std::unique_ptr<Module> Module::Open(const std::string &path, std::string &error) {
    std::string reason;
    platform::LibraryHandle library = platform::OpenLibrary(platform::LoaderPath(path), reason);
    if (library == nullptr) {
        error = "cannot load module " + path + ": " + reason;
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module);
    module->library_ = library;
    module->entry_points_.load = Resolve<shiori_load_fn>(library, "load");
    module->entry_points_.request = Resolve<shiori_request_fn>(library, "request");
    module->entry_points_.unload = Resolve<shiori_unload_fn>(library, "unload");

    std::string missing;
    // Each name brings its own leading space, so a library with only load reports "(missing:
    // request unload)".
    if (module->entry_points_.load == nullptr) missing += " load";
    if (module->entry_points_.request == nullptr) missing += " request";
    if (module->entry_points_.unload == nullptr) missing += " unload";
    if (!missing.empty()) {
        // Nothing of it has run but its initialisers, so it can go.
        module->Close();
        error = path + " is not a SHIORI module (missing:" + missing + ")";
        return nullptr;
    }
    return module;
}

void *Module::Find(const char *name) const { return platform::FindFunction(library_, name); }

int Module::Load(std::string_view base_dir) {
    // Measured before NewBlock, so an oversized argument throws with nothing allocated.
    const long length = BlockLength(base_dir);
    return entry_points_.load(NewBlock(base_dir), length);
}

Reply Module::Request(std::string_view request) {
    Reply reply;
    reply.length = BlockLength(request);
    // The length goes both ways: the request's size on entry, the reply's on return.
    shiori_block block = entry_points_.request(NewBlock(request), &reply.length);
    if (block == nullptr) return reply;
    reply.has_block = true;
    // Frees the block even when the assign below throws.
    struct Release {
        shiori_block block;
        ~Release() { FreeBlock(block); }
    } release{block};
    if (reply.length > 0) reply.bytes.assign(static_cast<const char *>(block), static_cast<std::size_t>(reply.length));
    return reply;
}

int Module::Unload() { return entry_points_.unload(); }

// Does not call the module's unload; a second Close does nothing.
void Module::Close() {
    if (library_ != nullptr) platform::CloseLibrary(library_);
    library_ = nullptr;
    entry_points_ = EntryPoints{};
}

}  // namespace module_client
