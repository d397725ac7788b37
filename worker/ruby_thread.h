// The worker: one object per loaded session, served by one native thread.
#pragma once

#include <optional>
#include <string_view>

#include "bytes/byte_string.h"
#include "bytes/reply.h"
#include "platform/platform.h"

// One session of the ghost, from the load that starts the worker to the
// unload that ends it.  Its operations run on the worker thread only; the
// interpreter's own state lives in script/.
class RubyThread {
public:
    explicit RubyThread(ByteString baseDirectory) : baseDirectory_(std::move(baseDirectory)) {}
    virtual ~RubyThread() = default;
    RubyThread(const RubyThread &) = delete;
    RubyThread &operator=(const RubyThread &) = delete;

    // The directory the session was set up from: its script, library tree
    // and console.  A later load of the same session may name another
    // directory for the script's load, but the session stays where it began.
    const ByteString &baseDirectory() const { return baseDirectory_; }

    void Initialize(const ByteString &baseDirectory);
    // Each answers the caller's result, or nothing to leave it as preset.
    std::optional<int> OnLoad(const ByteString &baseDirectory);
    std::optional<int> OnUnload();
    std::optional<Reply> OnRequest(std::string_view request);

private:
    const ByteString baseDirectory_;
};

// The worker loop for one RubyThread: pause, signal, take the next message,
// serve it; until FINISH, which it signals at once before returning 0.
unsigned SHIORI_THREAD_CALL RubyThreadProc(void *rubyThread);

// Hands a new RubyThread to the worker thread, starting that thread the
// first time.  The native thread outlives every RubyThread it serves: the
// interpreter it starts can only ever be driven from that one thread.  On
// success g_rubyThreadId names the thread and the worker is starting its
// loop.  False when the thread could not be started or reached.
bool LaunchWorker(RubyThread *rubyThread);
