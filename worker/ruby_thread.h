// One session of the ghost, and the loop that serves it on the worker
// thread (worker/worker_thread.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/byte_string.h"
#include "protocol/reply.h"
#include "platform/platform.h"
#include "worker/channel.h"
#include "worker/mailbox.h"
#include "worker/spin_wait.h"

namespace worker {

// One session of the ghost, from the load that starts the worker to the
// unload that ends it.  Its operations run on the worker thread only; the
// interpreter's own state lives in script/.
class RubyThread {
public:
    explicit RubyThread(protocol::ByteString baseDirectory) : baseDirectory_(std::move(baseDirectory)) {}
    virtual ~RubyThread() = default;
    RubyThread(const RubyThread &) = delete;
    RubyThread &operator=(const RubyThread &) = delete;

    // The directory the session was set up from: its script, library tree
    // and console.  A later load of the same session may name another
    // directory for the script's load, but the session stays where it began.
    const protocol::ByteString &baseDirectory() const { return baseDirectory_; }

    // The worker's pause before each signal in this session: the default
    // until the script has been read, then the ghost's own setting.  The
    // caller reads it too, to spin instead of block when it is 0.
    platform::DWORD pauseMs() const { return pauseMs_.load(std::memory_order_relaxed); }

    // Whether the caller spun for the call posted last, so that the worker
    // spins for the next one (worker/spin_wait.h).  The caller decides at
    // each call from the pause, the request's size and where both threads
    // may run; the worker spins only while its pause is 0.
    bool spins() const { return spins_.load(std::memory_order_relaxed) && pauseMs() == 0; }
    // Each side writes what the other reads only when it changes: a write
    // takes the memory from the other processor's cache.
    void SetSpins(bool spins) {
        if (spins_.load(std::memory_order_relaxed) != spins) spins_.store(spins, std::memory_order_relaxed);
    }

    // The one processor the worker may run on, or
    // platform::kManyProcessors; the worker reads it again now and then
    // (WatchProcessors), the caller weighs it at each call.
    int processor() const { return processor_.load(std::memory_order_relaxed); }
    void WatchProcessors() {
        const int sole = processorWatch_.Sole();
        if (processor_.load(std::memory_order_relaxed) != sole) processor_.store(sole, std::memory_order_relaxed);
    }

    // The calls of the session are numbered from 1 as they are posted (the
    // worker's readiness after its start is the first), one after another:
    // calls are made one at a time, under the entry points' call lock.  The
    // worker counts the calls it has served, and sets the completion event
    // after each.  A caller whose call has number N returns once the count
    // reaches N, not on the event alone: the event may still be set from
    // an earlier call, or by a thread that serves another session, so it
    // only says "look again".  The worker counts a call only once it is
    // done with it, so no caller leaves while its frame may still be
    // written.
    std::uint64_t NumberNextCall() { return ++callsPosted_; }
    bool Served(std::uint64_t call) const { return callsServed_.load() >= call; }
    // On the worker: the call it took last is done.  The event is set only
    // when a caller blocks, or may be about to (g_callerWaits).
    void CompleteCall();

    // Where a spinning worker takes its next call from (worker/mailbox.h).
    Mailbox &mailbox() { return mailbox_; }

    // Where a request's parameters and its reply lie while the call runs:
    // beside the mailbox and the count of calls served, which both threads
    // read at every call anyway, so that they cross between the two
    // processors' caches with those lines, not as lines of the caller's
    // stack.  Under the call lock; the worker writes the reply before it
    // counts the call.
    protocol::RequestCall &requestSlot() { return requestSlot_; }
    protocol::Reply &replySlot() { return replySlot_; }

    void Initialize(const protocol::ByteString &baseDirectory);
    // Each answers the caller's result, or nothing to leave it as preset.
    std::optional<int> OnLoad(const protocol::ByteString &baseDirectory);
    std::optional<int> OnUnload();
    std::optional<protocol::Reply> OnRequest(std::string_view request, protocol::ReplyArea area);
    // FINISH: the session's threads and files end with it.
    void Finish();

private:
    const protocol::ByteString baseDirectory_;
    std::atomic<platform::DWORD> pauseMs_{kSignalPauseMs};
    std::atomic<bool> spins_{false};
    std::atomic<int> processor_{platform::kManyProcessors};
    ProcessorWatch processorWatch_;  // the worker's, written every 50 ms
    // What one side writes at every call lies apart from what the other
    // reads at every call (the settings above), so that a write does not
    // take the line from the other processor's cache: the caller's count,
    // the worker's, and the mailbox that both write in turn.
    alignas(64) std::uint64_t callsPosted_ = 0;  // the caller's, under the call lock
    alignas(64) std::atomic<std::uint64_t> callsServed_{0};
    protocol::Reply replySlot_;
    alignas(64) Mailbox mailbox_;
    protocol::RequestCall requestSlot_;
};

// The worker loop for one RubyThread: pause, signal, take the next message,
// serve it; until FINISH, which it signals at once before returning 0.
// The pause, the signal and the wait happen outside the interpreter once it
// runs (script::WaitForMessage).
unsigned SHIORI_THREAD_CALL RubyThreadProc(void *rubyThread);

// Whether a session runs on this module's worker now (g_rubyThread is
// set): what the entry points and the other copies of the module ask.
inline bool SessionRunning() { return g_rubyThread.load() != nullptr; }

}  // namespace worker
