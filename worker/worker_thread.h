// The one native worker thread of the process.  It starts with the first
// session and outlives every session it serves: the interpreter it starts
// can only ever be driven from that one thread.  Between sessions it parks,
// waiting for the next RubyThread.
#pragma once

#include "worker/ruby_thread.h"

namespace worker {

// Hands a new RubyThread to the worker thread, starting that thread the
// first time.  On success g_rubyThreadId names the thread and the worker is
// starting its loop.  False when the thread could not be started or reached.
bool LaunchWorker(RubyThread *rubyThread);

}  // namespace worker
