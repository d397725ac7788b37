// The call channel's module-wide state: message kinds, completion event and
// the worker's identity.  The host's calling thread posts a message to the
// worker and waits on the event; the worker does the work, writes the result
// into the caller's variables, pauses and sets the event.
#pragma once

#include "platform/platform.h"

#ifndef SHIORI_SIGNAL_PAUSE_MS
#define SHIORI_SIGNAL_PAUSE_MS 100
#endif

class RubyThread;

// The pause before every signal of the worker but FINISH's, and the starter's
// own pause before INITIALIZE.  Part of the module's timing that hosts see.
constexpr platform::DWORD kSignalPauseMs = SHIORI_SIGNAL_PAUSE_MS;

// The pause itself.  A copy built with no pause (for measuring the module's
// own cost) does not even yield.
inline void PauseBeforeSignal() {
    if (kSignalPauseMs > 0) platform::Sleep(kSignalPauseMs);
}

// Message numbers, registered by name at module attach.
extern platform::UINT g_msgInitialize;
extern platform::UINT g_msgFinish;
extern platform::UINT g_msgOnLoad;
extern platform::UINT g_msgOnUnload;
extern platform::UINT g_msgRequest;

// Manual-reset completion event: set by the worker, cleared by the caller.
extern platform::HANDLE g_endProcessEvent;

// The worker object, null whenever no worker exists, and the worker
// thread's identifier, the target of every post.
extern RubyThread *g_rubyThread;
extern platform::DWORD g_rubyThreadId;

// Module attach: registers the five kinds, then creates the event.  Both
// live as long as the module.
void AttachChannel();
