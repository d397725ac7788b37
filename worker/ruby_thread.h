// The worker: one object per loaded session, served by one native thread.
#pragma once

#include "platform/platform.h"
#include <string_view>

#include "bytes/byte_string.h"
#include "bytes/reply.h"

// Runs on the worker thread only.  Holds no data: the interpreter's state
// lives in script/.
class RubyThread {
public:
    virtual ~RubyThread() = default;

    void Initialize(const char *baseDirectory);
    int OnLoad(const ByteString &baseDirectory);
    int OnUnload();
    Reply OnRequest(std::string_view request);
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
