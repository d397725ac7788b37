// Thread start on Windows.  A thread gets its message queue only at its
// first call into the window manager, and a post to a thread without one
// fails; the worker is posted to as soon as it runs.  So the new thread
// makes its queue first, and BeginThreadEx returns only once it exists.
#include <process.h>

#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

struct Launch {
    ThreadFunction start;
    void *arg;
    HANDLE queueReady;
};

unsigned SHIORI_THREAD_CALL RunThread(void *raw) {
    Launch launch = *static_cast<Launch *>(raw);
    delete static_cast<Launch *>(raw);
    MSG msg;
    // Peeking is the documented way to make the queue without taking anything.
    ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    ::SetEvent(launch.queueReady);  // the starter owns the event; not touched after this
    return launch.start(launch.arg);
}

}  // namespace

// Must not be called under the loader lock (from DllMain or a static
// constructor): the new thread's start needs that lock, and the wait for
// its queue would never end.
std::uintptr_t BeginThreadEx(void *security, unsigned stackSize, ThreadFunction start, void *arg,
                             unsigned initFlag, unsigned *threadId) {
    // A suspended thread could not make its queue; the module never asks for one.
    if (start == nullptr || (initFlag & CREATE_SUSPENDED) != 0) return 0;
    HANDLE queueReady = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (queueReady == nullptr) return 0;
    auto *launch = new (std::nothrow) Launch{start, arg, queueReady};
    if (launch == nullptr) {
        ::CloseHandle(queueReady);
        return 0;
    }
    // The size asked for is what the stack may grow to; only what it uses
    // is committed.
    if (stackSize != 0) initFlag |= STACK_SIZE_PARAM_IS_A_RESERVATION;
    unsigned id = 0;
    std::uintptr_t thread = ::_beginthreadex(security, stackSize, RunThread, launch, initFlag, &id);
    if (thread == 0) {
        delete launch;
        ::CloseHandle(queueReady);
        return 0;
    }
    ::WaitForSingleObject(queueReady, INFINITE);
    ::CloseHandle(queueReady);
    if (threadId != nullptr) *threadId = id;
    return thread;
}

}  // namespace platform
