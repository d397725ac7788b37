// The call channel's module-wide state: message kinds, completion event and
// the worker's identity.  The host's calling thread posts a message to the
// worker and waits on the event; the worker does the work, writes the result
// into the caller's variables, pauses and sets the event.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "protocol/byte_string.h"
#include "protocol/reply.h"
#include "platform/platform.h"

namespace worker {

#ifndef SHIORI_SIGNAL_PAUSE_MS
#define SHIORI_SIGNAL_PAUSE_MS 100
#endif

class RubyThread;

// The pause before every signal of the worker but FINISH's, and the starter's
// own pause before INITIALIZE.  Part of the module's timing that hosts see.
// A ghost may set its own (RubyThread::pauseMs) once its script is read.
constexpr platform::DWORD kSignalPauseMs = SHIORI_SIGNAL_PAUSE_MS;

// The pause itself.  A pause of 0 does not even yield.
inline void PauseBeforeSignal(platform::DWORD milliseconds) {
    if (milliseconds > 0) platform::Sleep(milliseconds);
}

// What one kind of message carries: the addresses of the caller's variables,
// typed at both ends of the post.  The poster builds it from typed pointers
// and the worker reads it back as the same types; only this struct knows
// that they travel as the message's two parameters.
template <class First, class Second>
struct MessageParameters {
    First *first = nullptr;
    Second *second = nullptr;

    platform::WPARAM wParam() const { return reinterpret_cast<platform::WPARAM>(first); }
    platform::LPARAM lParam() const { return reinterpret_cast<platform::LPARAM>(second); }
    static MessageParameters Of(const platform::MSG &msg) {
        return {reinterpret_cast<First *>(msg.wParam), reinterpret_cast<Second *>(msg.lParam)};
    }
};

// Nothing: the parameter a kind leaves at 0.
struct NoParameter {};

// The base directory of the session being set up.
using InitializeParameters = MessageParameters<const protocol::ByteString, NoParameter>;
// The base directory, and the caller's verdict.
using OnLoadParameters = MessageParameters<const protocol::ByteString, int>;
// The caller's verdict.
using OnUnloadParameters = MessageParameters<NoParameter, int>;
// A request's bytes, which stay the caller's, and where its reply's bytes
// may go instead of a new block (nowhere, for the host's own calls).
struct RequestCall {
    std::string_view bytes;
    protocol::ReplyArea area;
};
// The request, and the caller's reply.
using RequestParameters = MessageParameters<const RequestCall, protocol::Reply>;
using FinishParameters = MessageParameters<NoParameter, NoParameter>;

// A message number, registered by name at module attach, with the type of
// what its messages carry.
template <class Parameters>
struct MessageKind {
    platform::UINT number = 0;
};

extern MessageKind<InitializeParameters> g_msgInitialize;
extern MessageKind<FinishParameters> g_msgFinish;
extern MessageKind<OnLoadParameters> g_msgOnLoad;
extern MessageKind<OnUnloadParameters> g_msgOnUnload;
extern MessageKind<RequestParameters> g_msgRequest;

// Manual-reset completion event: set by the worker, cleared by the caller.
extern platform::HANDLE g_endProcessEvent;

// The worker object of the running session, null whenever no worker
// exists, and the worker thread's identifier, the target of every post.
// Set under the call lock; read also by the end of the process and by
// other copies of the module, from their own threads.
extern std::atomic<RubyThread *> g_rubyThread;
extern std::atomic<platform::DWORD> g_rubyThreadId;

// The process in which the worker thread was started, 0 before that.  In a
// process forked from it there is no worker: calls answer at once.
extern std::atomic<platform::DWORD> g_rubyThreadProcessId;
bool WorkerInThisProcess();

// At the end of the process: parks the worker when no caller is waiting
// for it, and answers whether it did.  From then on every call answers at
// once, as without a worker.  The end of the process does not wait for a
// worker that is busy with a call: then nothing changes.
bool ParkWhenNoCall();

// Module attach: registers the five kinds, then creates the event.  Both
// live as long as the module.  It also has the end of the process run the
// script's at_exit blocks (see WatchProcessExit).
void AttachChannel();

}  // namespace worker
