// A SHIORI module as a host sees it: a library file opened at run time and
// called through its three entry points, with the block convention of
// include/shiori_module.h.  Request and base-directory blocks are made here
// and become the module's; reply blocks become ours and are released here.
//
// Callers that need the bare calls (a benchmark's timed loop, a test passing
// unusual arguments) take the entry points themselves and make and release
// the blocks with NewBlock() and FreeBlock().
#ifndef MODULE_CLIENT_MODULE_CLIENT_H
#define MODULE_CLIENT_MODULE_CLIENT_H

#include <memory>
#include <string>
#include <string_view>

#include "shiori_module.h"

namespace module_client {

// A block holding exactly these bytes, for the module to take over.  Never
// null, even for no bytes; throws std::bad_alloc when memory runs out.
shiori_block NewBlock(std::string_view bytes);

// Releases a block that the module handed over (a reply).  Null is ignored.
void FreeBlock(shiori_block block);

// The three entry points as the module exports them.
struct EntryPoints {
    shiori_load_fn load = nullptr;
    shiori_request_fn request = nullptr;
    shiori_unload_fn unload = nullptr;
};

// What request() handed back.
struct Reply {
    bool has_block = false;  // false: a null block, the module could not allocate one
    long length = 0;         // the length the module stored
    std::string bytes;       // the reply's bytes, when has_block and length >= 0
};

class Module {
public:
    // Opens the module file at path (a bare name is taken from the current
    // directory, not searched for) and resolves load, request and unload.
    // On failure returns null and sets error to a one-line reason:
    //   "cannot load module PATH: <the loader's reason>"
    //   "PATH is not a SHIORI module (missing: load request unload)"
    static std::unique_ptr<Module> Open(const std::string &path, std::string &error);

    // The library stays mapped unless Close() is called: a module whose
    // unload() was declined, or whose load() failed, may still run code.
    ~Module() = default;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // load() with a block holding base_dir; the verdict as answered.
    int Load(std::string_view base_dir);

    // request() with a block holding the request; the reply block's bytes
    // are copied and the block released.
    Reply Request(std::string_view request);

    // unload(); the verdict as answered.
    int Unload();

    const EntryPoints &entry_points() const { return entry_points_; }

    // Another function the module exports by this name; null when none.
    void *Find(const char *name) const;

    // Unmaps the library; afterwards no entry point may be called.  Only for
    // a module whose unload() answered 1, or one that never ran.
    void Close();

private:
    Module() = default;

    void *library_ = nullptr;
    EntryPoints entry_points_;
};

}  // namespace module_client

#endif
