#include "host/this_copy.h"

#include <mutex>

#include "protocol/error_reply.h"
#include "host/base_directory.h"
#include "host/block_view.h"
#include "host/process_mutex.h"
#include "script/script_host.h"
#include "worker/handshakes.h"
#include "worker/ruby_thread.h"

namespace host {

namespace {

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
        if (!worker::SessionRunning() && script::ForeignInterpreterRunning()) {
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
