// A process that the script forks without a block: it continues in the
// script call that forked it, on a copy of the worker, with no host behind
// it.  Once that call returns, the idle wait ends the process here, with
// the status that the script gave it.  Also the end of the process itself.
#include <cstdlib>

#include "script/interpreter.h"
#include "script/forked_child.h"
#include "script/sessions.h"
#include "script/signals.h"

namespace script::session {
namespace {

using rb::VALUE;

// Prepends a hook to Process._fork, before Kernel#fork, Process.fork and
// IO.popen('-') go on: in a forked child it notes the latest exception
// raised on the main thread (the worker), so that an `exit` that ended the
// call gives its status.  Answers a lambda that gives that status (0 when
// the call simply returned), or nil where the interpreter cannot fork.
constexpr const char *kForkHook = R"RUBY(-> {
  return nil unless Process.respond_to?(:_fork)
  last = nil
  trace = TracePoint.new(:raise) do |tp|
    last = tp.raised_exception if Thread.current.equal?(Thread.main)
  end
  hook = Module.new do
    define_method(:_fork) do
      pid = super()
      trace.enable if pid == 0
      pid
    end
  end
  Process.singleton_class.prepend(hook)
  status = SystemExit.instance_method(:status)
  -> { SystemExit === last ? status.bind_call(last) : 0 }
}.call)RUBY";

// The lambda that kForkHook answers; 0 or nil when there is none.
VALUE g_childStatus = 0;

// Registered before any script runs, this at_exit block is the last to
// run.  Once armed (at the host's exit), it turns the end of an earlier
// block by a signal exception (`at_exit { raise Interrupt }`) into a
// silent exit: the interpreter would otherwise raise that signal as it
// finishes, to die of it as plain Ruby does, and from 3.3 on it unblocks
// the signal first, so the host would die of it.  Unarmed, in a process
// the script forked, plain Ruby's way stays.  Answers the lambda that arms it.
constexpr const char *kExitGuard = R"RUBY(-> {
  armed = false
  at_exit { exit if armed && SignalException === $! }
  -> { armed = true }
}.call)RUBY";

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
