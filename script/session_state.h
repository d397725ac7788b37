// Session bookkeeping shared inside script/: the set-up's calls, and what
// the idle wait needs to know.
#pragma once

#include "platform/platform.h"

namespace script {

// Called by the set-up of every session once the interpreter runs, before
// the console is opened and the script is read.
void BeginSession(const char *baseDirectory);

// Called by a set-up after the first, before anything of the new session:
// removes what the previous session's ghost defined from its own files
// (its top-level constants and methods), its entries of $LOADED_FEATURES
// and of the load path.
void ForgetPreviousSession();

namespace session {

// A session's set-up has run in this module's interpreter.
bool InterpreterReady();

// This process is a copy made by fork after the interpreter started here.
bool InForkedChild();

// Flushes what the script wrote to files it left open.
void FlushFiles();

// Prepends the module's hook to Process._fork, so that a forked child
// knows how the script ended it.  Once, at the first set-up.
void InstallForkHook();

// Ends a process forked by the script, with the status of its exit (0 when
// the call that forked simply returned), after its at_exit blocks.
[[noreturn]] void EndForkedChild();

// At process exit: flushes the script's files (first, so that an at_exit
// block that never ends cannot keep them in their buffers), runs the
// at_exit blocks, ends the script's threads, flushes and closes the files
// again, then sets `done` and parks the worker for good.  The interpreter
// cannot be used afterwards.
[[noreturn]] void FinishInterpreterAndPark(platform::HANDLE done);

}  // namespace session
}  // namespace script
