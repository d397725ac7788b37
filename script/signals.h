// The process's signals around the interpreter.  The interpreter installs
// handlers for many signals when it starts; the module gives the host back
// its own dispositions and keeps for the interpreter only what it needs to
// contain a script: its stack-overflow detection (SIGSEGV, SIGBUS), its
// child processes (SIGCHLD) and its thread interruption (SIGVTALRM); and a
// write to a closed pipe raises EPIPE in the script (SIGPIPE is blocked on
// the interpreter's threads).  posix_signals.cpp does it on POSIX;
// windows_signals.cpp is the Windows build's, where there are no such
// signals and nothing is done.
#pragma once

namespace script::signals {

// Before the interpreter's first start: remembers the host's dispositions.
void SaveHostDispositions();

// After a start that failed: the host's dispositions, all of them, again.
void RestoreHostDispositions();

// After the start, on the interpreter's thread: the host's dispositions
// back, with the interpreter's faults and children served by handlers
// that serve the host's own as well.
void SettleAfterStart();

// Blocks every signal on the calling thread, for good: at the end of the
// process, so that a signal the interpreter raises as it ends stays pending.
void BlockAllOnThisThread();

}  // namespace script::signals
