// Sessions as a whole: what the worker and the entry points ask (the end of
// a session, the other copies of the module), and the bookkeeping that the
// rest of script/ shares (the set-up's calls, what the idle wait needs to
// know).
#pragma once

#include "platform/platform.h"

namespace script {

// The end of a session, on the worker: the script's threads are killed and
// joined, one second at most (one that still runs is reported on the
// console and left), and what the script wrote to files it left open is
// flushed.
void EndSession();

// Whether this copy of the module started the process's interpreter.
bool InterpreterStartedHere();

// Inside script/ only.

// Called by the set-up of every session once the interpreter runs, before
// the console is opened and the script is read.
void BeginSession(const char *baseDirectory);

// Called by a set-up after the first, before anything of the new session:
// removes what the previous session's ghost defined at the top level (by
// its own files, or by other means during its session) and its entries of
// $LOADED_FEATURES and of the load path, where those of the ghost in
// `baseDirectory` go in front; the load path is left untouched when that
// changes nothing (a ghost loaded again).
void ForgetPreviousSession(const char *baseDirectory);

namespace session {

// A session's set-up has run in this module's interpreter.
bool InterpreterReady();

// This process is a copy made by fork after the interpreter started here.
bool InForkedChild();

// Flushes what the script wrote to files it left open.
void FlushFiles();

}  // namespace session
}  // namespace script
