// A process that the script forks without a block: it continues in the
// script call that forked it, on a copy of the worker, with no host behind
// it.  Once that call returns, the idle wait ends the process here, with
// the status that the script gave it.  Also the end of the process itself.
#include <ruby.h>
#include <ruby/debug.h>

#include <cstdlib>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "script/interpreter.h"
#include "script/session_state.h"

namespace script::session {
namespace {

// In a forked child: the latest exception raised on the main thread (the
// worker), so that an `exit` that ended the call gives its status.
VALUE g_lastRaise = Qnil;
VALUE g_raiseTrace = Qnil;

void NoteRaise(VALUE tracePoint, void *) {
    if (rb_thread_current() != rb_thread_main()) return;
    g_lastRaise = rb_tracearg_raised_exception(rb_tracearg_from_tracepoint(tracePoint));
}

// Process._fork, before Kernel#fork, Process.fork and IO.popen('-') go on.
VALUE HookedFork(VALUE) {
    VALUE pid = rb_call_super(0, nullptr);
    if (pid == INT2FIX(0) && !NIL_P(g_raiseTrace)) rb_tracepoint_enable(g_raiseTrace);
    return pid;
}

// What ends the interpreter: its at_exit blocks, then its threads, then
// the finalizers that flush and close files.  Never under protection: the
// interpreter is gone when it returns.
int CleanUp() { return ruby_cleanup(0); }

}  // namespace

void InstallForkHook() {
    rb::KeepAlive(&g_lastRaise);
    rb::KeepAlive(&g_raiseTrace);
    rb::Protect("preparing for forks", [] {
        if (!rb_respond_to(rb_mProcess, rb_intern("_fork"))) return;
        g_raiseTrace = rb_tracepoint_new(0, RUBY_EVENT_RAISE, NoteRaise, nullptr);
        VALUE hook = rb_module_new();
        rb_define_method(hook, "_fork", RUBY_METHOD_FUNC(HookedFork), 0);
        rb_prepend_module(rb_singleton_class(rb_mProcess), hook);
    });
}

void EndForkedChild() {
    int status = 0;
    VALUE last = g_lastRaise;
    if (!NIL_P(last))
        rb::Protect("ending the forked process", [&] {
            if (RTEST(rb_obj_is_kind_of(last, rb_eSystemExit)))
                status = NUM2INT(rb_attr_get(last, rb_intern("status")));
        });
    int cleaned = CleanUp();
    // Not exit(): the host's own exit handlers belong to the parent.
    std::_Exit(cleaned != 0 ? cleaned : status);
}

void FinishInterpreterAndPark(platform::HANDLE done) {
    FlushFiles();
#ifndef _WIN32
    // An at_exit block that ended with a signal exception (Interrupt, say)
    // makes the interpreter raise that signal once it is done, to die of it
    // as plain Ruby would.  The exit status is the host's: the signal stays
    // pending on this thread, which never unblocks it.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
    CleanUp();
    platform::SetEvent(done);
    for (;;) platform::Sleep(platform::kInfinite - 1);
}

}  // namespace script::session
