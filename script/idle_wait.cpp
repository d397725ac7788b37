// The worker's wait between calls, outside the interpreter's lock, and the
// end of the process seen from the worker.
#include <atomic>

#include "script/interpreter.h"
#include "script/session_state.h"
#include "script/sessions.h"

namespace script {
namespace {

// Private to the worker's queue, beside the worker's own kWmApp + 1.
// A wake-up makes the wait return to the interpreter, which then takes
// whatever interrupt it has for the worker; it never reaches the worker.
constexpr platform::UINT kMsgWake = platform::kWmApp + 2;
// The end of the process; wParam is the event to set when done.
constexpr platform::UINT kMsgProcessExit = platform::kWmApp + 3;

// The worker, as the unblocking function (run on another thread) finds it.
std::atomic<platform::DWORD> g_waitingThread{0};

// An event that an exiting thread waits on.  Never closed: the worker may
// set it after the exiting thread stopped waiting.
std::atomic<platform::HANDLE> g_exitDone{nullptr};

struct IdleWait {
    platform::MSG *msg;
    void (*beforeWait)(void *);  // cleared once it has run
    void *context;
    bool received = false;
};

// Takes the next message that is not a wake-up.  With `stopAtWake` a
// wake-up ends the wait with nothing received.
void TakeMessage(IdleWait &wait, bool stopAtWake) {
    if (wait.beforeWait != nullptr) {
        void (*before)(void *) = wait.beforeWait;
        wait.beforeWait = nullptr;
        before(wait.context);
    }
    for (;;) {
        platform::MSG msg{};
        platform::GetMessageA(&msg, nullptr, 0, 0);
        if (msg.message != kMsgWake) {
            *wait.msg = msg;
            wait.received = true;
            return;
        }
        if (stopAtWake) return;
    }
}

void *WaitWithoutLock(void *raw) {
    TakeMessage(*static_cast<IdleWait *>(raw), true);
    return nullptr;
}

// The interpreter's unblocking function: runs on the thread that interrupts.
void WakeWorker(void *) {
    platform::PostThreadMessageA(g_waitingThread.load(), kMsgWake, 0, 0);
}

}  // namespace

void WaitForMessage(platform::MSG *msg, void (*beforeWait)(void *), void *context) {
    IdleWait wait{msg, beforeWait, context};
    if (!session::InterpreterReady()) {
        TakeMessage(wait, false);
        return;
    }
    g_waitingThread = platform::GetCurrentThreadId();
    for (;;) {
        // The process forked by the script reaches here once the call that
        // forked it has returned.
        if (session::InForkedChild()) session::EndForkedChild();
        // With no thread of the script's to run meanwhile, the worker keeps
        // the interpreter's lock while it waits: handing the lock over and
        // taking it back costs several thread switches per call.  No thread
        // can appear before the worker runs the script again.
        if (rb::Api().rb_thread_alone()) {
            TakeMessage(wait, false);
            if (msg->message == kMsgProcessExit)
                session::FinishInterpreterAndPark(reinterpret_cast<platform::HANDLE>(msg->wParam));
            return;
        }
        // The interpreter takes its pending interrupts on the way out of
        // the released region (and may do so before entering it): under
        // protection, so that they are reported, not fatal.
        rb::Protect("the wait for the next call", [&] {
            rb::Api().rb_thread_call_without_gvl(WaitWithoutLock, &wait, WakeWorker, nullptr);
        });
        if (!wait.received) continue;
        if (msg->message == kMsgProcessExit)
            session::FinishInterpreterAndPark(reinterpret_cast<platform::HANDLE>(msg->wParam));
        return;
    }
}

void FinishAtProcessExit(platform::DWORD workerThreadId, platform::DWORD milliseconds) {
    if (!session::InterpreterReady() || session::InForkedChild()) return;
    platform::HANDLE done = platform::CreateEventA(nullptr, true, false, nullptr);
    if (done == nullptr) return;
    g_exitDone = done;
    if (!platform::PostThreadMessageA(workerThreadId, kMsgProcessExit,
                                      reinterpret_cast<platform::WPARAM>(done), 0))
        return;
    platform::WaitForSingleObject(done, milliseconds);
}

}  // namespace script
