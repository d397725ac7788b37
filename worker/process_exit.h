// The end of the host's process, as the worker sees it.
#pragma once

namespace worker {

// Registers, once, a handler that the host's normal exit runs (exit(), or
// a return from main): it lets the worker run the script's at_exit blocks
// and flush its files, waiting one second at most.  It does nothing when
// no worker was started in this process, when the exit comes from the
// worker itself, or when a call is still in progress (the worker is busy
// and would only hold the exit up).  The exit status stays the host's.
// Once it has parked the worker, every call answers at once, as a call
// without a worker does: one from a host's own exit handler or destructor
// that ran after it, and one from another of the host's threads.
void WatchProcessExit();

}  // namespace worker
