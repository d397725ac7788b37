// A process forked by the script, and the interpreter's last act at the
// host's exit: both end the interpreter's use for good.
#pragma once

#include "platform/platform.h"

namespace script::session {

// Once, at the first set-up, before any script runs: prepends the module's
// hook to Process._fork, so that a forked child knows how the script ended
// it, and registers the at_exit block that keeps a script's at_exit blocks
// from ending the host by a signal (see FinishInterpreterAndPark).
void PrepareProcessEnds();

// Ends a process forked by the script, with the status of its exit (0 when
// the call that forked simply returned), after its at_exit blocks.
[[noreturn]] void EndForkedChild();

// At process exit: flushes the script's files (first, so that an at_exit
// block that never ends cannot keep them in their buffers), runs the
// at_exit blocks (one that ends with a signal exception does not end the
// host by that signal), ends the script's threads, flushes and closes the
// files again, then sets `done` and parks the worker for good.  The interpreter
// cannot be used afterwards.
[[noreturn]] void FinishInterpreterAndPark(platform::HANDLE done);

}  // namespace script::session
