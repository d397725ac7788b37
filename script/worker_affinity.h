// The one thread that may drive the interpreter.  The functions of script/
// that run the interpreter are the worker's alone: a call from any other
// thread would crash it, or worse, run beside the worker.  Debug builds
// check it at each such door, as thread-affinity checkers do; release
// builds check nothing.
#pragma once

namespace script {

// Called once in the worker thread's top frame, before any door is used.
void NoteWorkerThread();

// Ends the process with a message naming `door` unless the calling thread
// is the worker, or no worker was noted yet (a test that drives the
// interpreter from its own thread).
void CheckOnWorker(const char *door);

}  // namespace script

#ifdef NDEBUG
#define SHIORI_ON_WORKER() static_cast<void>(0)
#else
#define SHIORI_ON_WORKER() ::script::CheckOnWorker(__func__)
#endif
