// What the worker and the entry points ask of the script host about
// sessions as a whole: the wait between calls, the end of a session, the
// end of the process, and the other copies of the module.
#pragma once

#include "bytes/byte_string.h"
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

// The end of a session, on the worker: the script's threads are killed and
// joined, one second at most (one that still runs is reported on the
// console and left), and what the script wrote to files it left open is
// flushed.
void EndSession();

// Called on the thread that exits the process, never on the worker: asks
// the worker, which must be idle, to run the script's at_exit blocks and
// flush its files, and waits `milliseconds` at most for it.
void FinishAtProcessExit(platform::DWORD workerThreadId, platform::DWORD milliseconds);

// Whether this copy of the module started the process's interpreter.
bool InterpreterStartedHere();

// Writes the one-line reason why the ghost cannot start while another
// ghost runs in the process's interpreter, with plain file I/O.
void ReportGhostAlreadyRunning(const ByteString &baseDirectory);

}  // namespace script
