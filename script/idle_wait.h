// The worker's wait between calls, and the end of the process that reaches
// the worker while it waits.
#pragma once

#include "platform/platform.h"

namespace script {

// Which messages of the worker's queue are for the worker itself.
using MessageFilter = bool (*)(const platform::MSG &msg);

// The worker's wait for its next message that `isCall` accepts.
// `beforeWait` (may be null) runs first, once, given `context`: the
// worker's pause and its signal.  Once the interpreter runs, both happen
// outside the interpreter's lock, so that the script's threads run while
// the worker is idle, and an interrupt for the worker (a signal trap,
// Thread#raise, a thread's exit) is taken as it arrives and reported on the
// console.  Before the interpreter's first start it is a plain wait.  What
// else the queue holds is handled on the way: the module's own private
// messages as they ask, a message for a window or timer of the script's is
// dispatched, and any other thread message is dropped.  In a process
// forked by the script it does not return: the forked process ends there.
void WaitForMessage(platform::MSG *msg, void (*beforeWait)(void *context), void *context,
                    MessageFilter isCall);

// The same without blocking, for the worker's spin: true with a message
// that `isCall` accepts, false once the queue holds no more.
bool TakeWaitingMessage(platform::MSG *msg, MessageFilter isCall);

// Called on the thread that exits the process, never on the worker: asks
// the worker, which must be idle, to run the script's at_exit blocks and
// flush its files, and waits `milliseconds` at most for it.
void FinishAtProcessExit(platform::DWORD workerThreadId, platform::DWORD milliseconds);

}  // namespace script
