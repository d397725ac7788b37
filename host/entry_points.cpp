// The module's boundary: load, request and unload.  Each takes what the host
// hands over, gives the host's block back, and forwards the call to the
// worker, blocking until it answers.  No C++ exception crosses this boundary.
#include <mutex>
#include <string_view>

#include "protocol/error_reply.h"
#include "include/shiori_module.h"
#include "host/base_directory.h"
#include "host/other_copy.h"
#include "host/process_mutex.h"
#include "platform/platform.h"
#include "script/script_host.h"
#include "worker/handshakes.h"
#include "worker/channel.h"

namespace host {

protocol::ByteString g_baseDirectory;

namespace {

// Module attach: the channel's message kinds and event exist before any
// entry point can be called.  Detach only releases g_baseDirectory, through
// its own destructor.
struct ModuleAttach {
    ModuleAttach() { worker::AttachChannel(); }
} g_moduleAttach;

// The host's block as a view of its bytes, for as long as the block lives.
// A null block or a negative length counts as no bytes rather than as an
// address to read.
std::string_view ViewBlock(platform::HGLOBAL block, long len) {
    if (block == nullptr || len <= 0) return std::string_view();
    return std::string_view(static_cast<const char *>(block), static_cast<std::size_t>(len));
}

// One call at a time: the channel has one completion event and one set of
// the worker's results, so a call made while another is in progress (from
// a host's timer or another thread) waits here for its turn.  Never
// destroyed, so that a call at process exit finds it intact.  In a forked
// process it is free (ProcessMutex): its calls answer at once, having no
// worker.
std::mutex &CallLock() {
    static ProcessMutex *lock = new ProcessMutex;
    return lock->Get();
}

}  // namespace

platform::BOOL LoadHere(platform::HGLOBAL h, long len) {
    // From the first load on, the module stays mapped: its worker thread
    // and the interpreter outlive any unload.
    platform::PinModule();
    try {
        std::lock_guard<std::mutex> turn(CallLock());
        protocol::ByteString directory = WithTrailingSeparator(ViewBlock(h, len));
        platform::GlobalFree(h);
        h = nullptr;
        // Another copy's load may come here with no directory.
        if (directory.empty()) return 0;
        g_baseDirectory.swap(directory);
        // An interpreter this module did not start cannot be driven from
        // the worker: say why in the ghost's console and decline at once.
        if (worker::g_rubyThread.load() == nullptr && script::ForeignInterpreterRunning()) {
            script::ReportForeignInterpreter(g_baseDirectory);
            return 0;
        }
        worker::StartRubyThread(g_baseDirectory);
        return worker::PostOnLoad(g_baseDirectory);
    } catch (...) {
        platform::GlobalFree(h);
        return 0;
    }
}

// The request's bytes go to the interpreter straight from the caller's
// memory; the worker puts the answer straight into the reply block, or the
// caller's area.  Each side is copied once.
platform::HGLOBAL RequestHere(std::string_view request, protocol::ReplyArea area, long *len) {
    protocol::Reply reply;
    try {
        std::lock_guard<std::mutex> turn(CallLock());
        reply = worker::PostRequest(request, area);
    } catch (...) {
        reply = protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    }
    if (reply.InArea()) {
        *len = static_cast<long>(reply.Size());
        return area.bytes;
    }
    return reply.Release(len);
}

// The host's block is released once the worker has answered.
platform::HGLOBAL RequestHere(platform::HGLOBAL h, long *len) {
    platform::HGLOBAL reply = RequestHere(ViewBlock(h, *len), protocol::ReplyArea{}, len);
    platform::GlobalFree(h);
    return reply;
}

platform::BOOL UnloadHere() {
    try {
        std::lock_guard<std::mutex> turn(CallLock());
        int verdict = worker::PostOnUnload();
        if (verdict == 1) worker::FinishRubyThread();
        return verdict;
    } catch (...) {
        return 0;
    }
}

}  // namespace host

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

// The helper process's request (host/relay_frames.h): the request's bytes
// stay the caller's, and the reply's go into its area when they fit.
SHIORI_EXPORT void *SHIORI_CALL shiori_ruby_request_in_place_v1(const char *request, long *len, char *area,
                                                               long capacity) {
    if (len == nullptr) return nullptr;
    const std::string_view bytes = request != nullptr && *len > 0
                                       ? std::string_view(request, static_cast<std::size_t>(*len))
                                       : std::string_view();
    const protocol::ReplyArea where{capacity > 0 ? area : nullptr,
                                    capacity > 0 ? static_cast<std::size_t>(capacity) : 0};
    return host::RequestInPlaceAmongCopies(bytes, where, len);
}

}  // extern "C"
