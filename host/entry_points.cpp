// The module's boundary: load, request and unload, and the helper
// program's request.  Each takes what the host hands over and passes it to
// the copies of the module (host/other_copy.h), which serve it on a worker
// or in a helper; no C++ exception crosses this boundary.
#include <string_view>

#include "include/shiori_module.h"
#include "host/base_directory.h"
#include "host/block_view.h"
#include "host/other_copy.h"
#include "platform/platform.h"
#include "protocol/reply.h"
#include "worker/channel.h"

namespace {

// Module attach: the channel's message kinds and event exist before any
// entry point can be called.  Detach only releases the base directory,
// through its own destructor.
struct ModuleAttach {
    ModuleAttach() { worker::AttachChannel(); }
} g_moduleAttach;

}  // namespace

extern "C" {

SHIORI_EXPORT platform::BOOL load(platform::HGLOBAL h, long len) {
    // No directory: nothing to run, and no file to touch, whichever copy's
    // ghost runs.  Decided here, before any copy or helper is asked.
    if (!host::NamesDirectory(host::ViewBlock(h, len))) {
        platform::GlobalFree(h);
        return 0;
    }
    return host::LoadAmongCopies(h, len);
}

SHIORI_EXPORT platform::HGLOBAL request(platform::HGLOBAL h, long *len) {
    if (len == nullptr) {
        platform::GlobalFree(h);
        return nullptr;
    }
    return host::RequestAmongCopies(h, len);
}

SHIORI_EXPORT platform::BOOL unload(void) { return host::UnloadAmongCopies(); }

// The helper process's request (protocol/relay_frames.h): the request's
// bytes stay the caller's, and the reply's go into its area when they fit.
SHIORI_EXPORT void *SHIORI_CALL shiori_ruby_request_in_place_v1(const char *request, long *len, char *area,
                                                               long capacity) {
    if (len == nullptr) return nullptr;
    const std::string_view bytes = host::ViewBlock(request, *len);
    const protocol::ReplyArea where{capacity > 0 ? area : nullptr,
                                    capacity > 0 ? static_cast<std::size_t>(capacity) : 0};
    return host::RequestInPlaceAmongCopies(bytes, where, len);
}

}  // extern "C"
