// The worker's wait between calls, outside the interpreter's lock, and the
// end of the process seen from the worker.
#include <atomic>

#include "protocol/message_kinds.h"
#include "script/interpreter.h"
#include "script/idle_wait.h"
#include "script/forked_child.h"
#include "script/sessions.h"
#include "script/worker_affinity.h"

namespace script {
namespace {

// The worker, as the unblocking function (run on another thread) finds it.
std::atomic<platform::DWORD> g_waitingThread{0};

// Set while a wake-up is in the worker's queue: one is enough, however
// often the interpreter interrupts the worker meanwhile.  A script thread
// that keeps waking the main thread (Thread.main.wakeup in a loop) would
// otherwise fill the queue with wake-ups, each of which the worker takes
// back to the interpreter, waiting for its lock every time, before it
// reaches the call behind them (from 3.3 on, at a crawl).  Cleared when
// the worker takes one, and as each wait begins, so that a wake-up some
// other message loop of the worker's took cannot keep the next from being
// posted.
std::atomic<bool> g_wakePosted{false};

// An event that an exiting thread waits on.  Never closed: the worker may
// set it after the exiting thread stopped waiting.
std::atomic<platform::HANDLE> g_exitDone{nullptr};

// What a message taken from the worker's queue is to the wait.  Every way
// the worker takes a message (the blocking wait, with or without the
// interpreter's lock, and the spin) sorts it the same way.
enum class Kind {
    Call,         // one the worker serves: handed to it
    Window,       // for a window or a timer of the script's: dispatched
    ProcessExit,  // the end of the process: the worker finishes and parks
    Wake,         // a wake-up of the interpreter's: nothing more to do
    Stray,        // a thread message nobody here knows: dropped
};

Kind Sort(const platform::MSG &msg, MessageFilter isCall) {
    if (msg.hwnd == nullptr && msg.message == protocol::kMsgWake) {
        // Taken: the next interrupt posts a wake-up again.
        g_wakePosted = false;
        return Kind::Wake;
    }
    if (msg.hwnd == nullptr && msg.message == protocol::kMsgProcessExit) return Kind::ProcessExit;
    if (platform::ForWindow(msg)) return Kind::Window;
    return isCall(msg) ? Kind::Call : Kind::Stray;
}

struct IdleWait {
    platform::MSG *msg;
    void (*beforeWait)(void *);  // cleared once it has run
    void *context;
    MessageFilter isCall;
    bool received = false;  // *msg holds a message that is neither a wake-up nor stray
};

// Takes the next message that is neither a wake-up nor stray.  With
// `stopAtWake` a wake-up ends the wait with nothing received.
void TakeMessage(IdleWait &wait, bool stopAtWake) {
    if (wait.beforeWait != nullptr) {
        void (*before)(void *) = wait.beforeWait;
        wait.beforeWait = nullptr;
        before(wait.context);
    }
    for (;;) {
        platform::MSG msg{};
        platform::GetMessageA(&msg, nullptr, 0, 0);
        switch (Sort(msg, wait.isCall)) {
        case Kind::Stray:
            continue;
        case Kind::Wake:
            if (stopAtWake) return;
            continue;
        default:
            *wait.msg = msg;
            wait.received = true;
            return;
        }
    }
}

void *WaitWithoutLock(void *raw) {
    g_wakePosted = false;
    TakeMessage(*static_cast<IdleWait *>(raw), true);
    return nullptr;
}

// The interpreter's unblocking function: runs on the thread that interrupts.
void WakeWorker(void *) {
    if (!g_wakePosted.exchange(true) &&
        !platform::PostThreadMessageA(g_waitingThread.load(), protocol::kMsgWake, 0, 0))
        g_wakePosted = false;
}

// A window's procedure or a timer's may run the script's code: in the
// interpreter's lock (the worker holds it here) and under protection.
void DispatchToWindow(const platform::MSG &msg) {
    if (!session::InterpreterReady()) {
        platform::DispatchMessageA(&msg);
        return;
    }
    rb::ProtectAndReport("a window message", [&] { platform::DispatchMessageA(&msg); });
}

// Serves what the wait took that is not for the worker; true when *msg is
// a call for it.
bool Settle(const platform::MSG &msg, MessageFilter isCall) {
    switch (Sort(msg, isCall)) {
    case Kind::Call:
        return true;
    case Kind::Window:
        DispatchToWindow(msg);
        return false;
    case Kind::ProcessExit:
        session::FinishInterpreterAndPark(reinterpret_cast<platform::HANDLE>(msg.wParam));
    default:
        return false;
    }
}

}  // namespace

void WaitForMessage(platform::MSG *msg, void (*beforeWait)(void *), void *context,
                    MessageFilter isCall) {
    SHIORI_ON_WORKER();
    IdleWait wait{msg, beforeWait, context, isCall};
    for (;;) {
        wait.received = false;
        if (!session::InterpreterReady()) {
            TakeMessage(wait, false);
        } else {
            g_waitingThread = platform::GetCurrentThreadId();
            // The process forked by the script reaches here once the call
            // that forked it has returned.
            if (session::InForkedChild()) session::EndForkedChild();
            // With no thread of the script's to run meanwhile, the worker
            // keeps the interpreter's lock while it waits: handing the lock
            // over and taking it back costs several thread switches per
            // call.  No thread can appear before the worker runs the script
            // again.
            if (rb::Api().rb_thread_alone()) {
                TakeMessage(wait, false);
            } else {
                // The interpreter takes its pending interrupts on the way
                // out of the released region (and may do so before entering
                // it): under protection, so that they are reported, not
                // fatal.
                rb::ProtectAndReport("the wait for the next call", [&] {
                    rb::Api().rb_thread_call_without_gvl(WaitWithoutLock, &wait, WakeWorker, nullptr);
                });
            }
        }
        if (wait.received && Settle(*msg, isCall)) return;
    }
}

bool TakeWaitingMessage(platform::MSG *msg, MessageFilter isCall) {
    SHIORI_ON_WORKER();
    while (platform::PeekMessageA(msg, nullptr, 0, 0, platform::kPmRemove) != 0)
        if (Settle(*msg, isCall)) return true;
    return false;
}

void FinishAtProcessExit(platform::DWORD workerThreadId, platform::DWORD milliseconds) {
    if (!session::InterpreterReady() || session::InForkedChild()) return;
    platform::HANDLE done = platform::CreateEventA(nullptr, true, false, nullptr);
    if (done == nullptr) return;
    g_exitDone = done;
    if (!platform::PostThreadMessageA(workerThreadId, protocol::kMsgProcessExit,
                                      reinterpret_cast<platform::WPARAM>(done), 0))
        return;
    platform::WaitForSingleObject(done, milliseconds);
}

}  // namespace script
