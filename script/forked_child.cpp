// A process that the script forks without a block: it continues in the
// script call that forked it, on a copy of the worker, with no host behind
// it.  Once that call returns, the idle wait ends the process here, with
// the status that the script gave it.  Also the end of the process itself.
#include <cstdlib>

#include "script/embedded_ruby.h"
#include "script/interpreter.h"
#include "script/forked_child.h"
#include "script/sessions.h"
#include "script/signals.h"

namespace script::session {
namespace {

using rb::VALUE;

// The lambda that kForkHook answers; 0 or nil when there is none.
VALUE g_childStatus = 0;

// The lambda that kExitGuard answers; 0 until it is registered.
VALUE g_armExitGuard = 0;

// What ends the interpreter: its at_exit blocks, then its threads, then
// the finalizers that flush and close files.  Never under protection: the
// interpreter is gone when it returns.
int CleanUp() { return rb::Api().ruby_cleanup(0); }

}  // namespace

void PrepareProcessEnds() {
    rb::KeepAlive(&g_childStatus);
    rb::KeepAlive(&g_armExitGuard);
    rb::ProtectAndReport("preparing for forks", [] { g_childStatus = rb::Evaluate(kForkHook); });
    rb::ProtectAndReport("preparing the process's exit", [] { g_armExitGuard = rb::Evaluate(kExitGuard); });
}

void EndForkedChild() {
    long status = 0;
    if (rb::Test(g_childStatus))
        rb::ProtectAndReport("ending the forked process", [&] { status = rb::LongOf(rb::Call(g_childStatus, "call")); });
    int cleaned = CleanUp();
    // Not exit(): the host's own exit handlers belong to the parent.
    std::_Exit(cleaned != 0 ? cleaned : static_cast<int>(status));
}

void FinishInterpreterAndPark(platform::HANDLE done) {
    FlushFiles();
    if (rb::Test(g_armExitGuard))
        rb::ProtectAndReport("preparing the process's exit", [] { rb::Call(g_armExitGuard, "call"); });
    // Should the interpreter still raise a signal once it is done (up to
    // 3.2 it does not unblock it), the exit status stays the host's: the
    // signal stays pending on this thread, which never unblocks it.
    signals::BlockAllOnThisThread();
    CleanUp();
    platform::SetEvent(done);
    for (;;) platform::Sleep(platform::kInfinite - 1);
}

}  // namespace script::session
