// The process's identity.
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

// The process identifier, asked of the system once per process: it is read
// on every call of the module, to tell a forked child from the process that
// started the worker.  A child refreshes it as it is made.
namespace {

std::atomic<DWORD> g_processId{0};

void RefreshProcessId() { g_processId.store(static_cast<DWORD>(::getpid()), std::memory_order_relaxed); }

}  // namespace

DWORD GetCurrentProcessId() {
    static const bool registered = [] {
        RefreshProcessId();
        ::pthread_atfork(nullptr, nullptr, RefreshProcessId);
        return true;
    }();
    (void)registered;
    return g_processId.load(std::memory_order_relaxed);
}

bool AtHostExit(void (*handler)()) { return std::atexit(handler) == 0; }

}  // namespace platform
