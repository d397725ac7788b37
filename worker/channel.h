// The call channel's module-wide state: message kinds, completion event and
// the worker's identity.  The host's calling thread posts a message to the
// worker and waits on the event; the worker does the work, writes the result
// into the caller's variables, pauses and sets the event.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/message_kinds.h"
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

// A message number, registered by name at module attach, with the type of
// what its messages carry.
template <class Parameters>
struct MessageKind {
    platform::UINT number = 0;
};

// g_msg<kind> for each kind of protocol/message_kinds.h: g_msgRequest for
// Request, and so on.
#define SHIORI_DECLARE_MESSAGE_KIND(kind, registeredName, First, Second) \
    extern MessageKind<protocol::kind##Parameters> g_msg##kind;
SHIORI_MESSAGE_KINDS(SHIORI_DECLARE_MESSAGE_KIND)
#undef SHIORI_DECLARE_MESSAGE_KIND

// Manual-reset completion event: set by the worker, cleared by the caller.
extern platform::HANDLE g_endProcessEvent;

// Whether a caller blocks on the event, or may be about to: the worker
// sets the event only then, since a caller that spun and saw its call
// counted needs none.  The caller says so before it looks at the count a
// last time, the worker looks here after it counted, so one of them sees
// the other.  Module-wide, as the event is: the worker reads it after its
// caller may have ended the session.
extern std::atomic<bool> g_callerWaits;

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

// Module attach: registers the kinds, then creates the event.  Both
// live as long as the module.  It also has the end of the process run the
// script's at_exit blocks (see WatchProcessExit).
void AttachChannel();

}  // namespace worker
