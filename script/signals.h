// The process's signals around the interpreter.  The interpreter installs
// handlers for many signals when it starts; the module gives the host back
// its own dispositions and keeps for the interpreter only what it needs to
// contain a script: its stack-overflow detection (SIGSEGV, SIGBUS), its
// child processes (SIGCHLD) and its thread interruption (SIGVTALRM); and a
// write to a closed pipe raises EPIPE in the script (SIGPIPE is blocked on
// the interpreter's threads, which otherwise keep the signal mask of the
// thread that started the worker).  What a session's traps change, its
// end gives back.  posix_signals.cpp does it on POSIX;
// windows_signals.cpp is the Windows build's, where there are no such
// signals and nothing is done.
#pragma once

namespace script::signals {

// Before the interpreter's first start: remembers the host's dispositions.
void SaveHostDispositions();

// Right after the interpreter's set-up, which cleared this thread's signal
// mask: the mask of the thread that started it again, with SIGPIPE, before
// anything else runs (see SettleAfterStart).
void KeepStartMask();

// After a start that failed: the host's dispositions, all of them, again.
void RestoreHostDispositions();

// After the start, on the interpreter's thread: the host's dispositions
// back, with the interpreter's faults and children served by handlers
// that serve the host's own as well.
void SettleAfterStart();

// Before every call of the script: when the host has put a SIGCHLD
// disposition of its own in place of the module's handler since (toolkits
// do it lazily), the module's handler goes back and hands the signal on to
// the host's new disposition; without it the script's system and spawn
// would wait for ever.
void KeepChildHandler();

// At the beginning of a session: remembers the dispositions, which are the
// host's.
void NoteSessionBegins();

// At the end of a session: the script's signal traps are cleared in the
// interpreter (EXIT included), and every disposition the session changed
// is the one of its beginning again, unless the host put a handler of its
// own there since.  The signals kept for the interpreter stay its own.
void UndoSessionSignals();

// Blocks every signal on the calling thread, for good: at the end of the
// process, so that a signal the interpreter raises as it ends stays pending.
void BlockAllOnThisThread();

}  // namespace script::signals
