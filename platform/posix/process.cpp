// The process's identity, and the rendezvous between copies of the module.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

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

// The record is an environment variable of the process, "PID:ADDRESS" in
// hexadecimal: every copy of the module in the process reads the same
// environment, and nothing has to be exported for it.  The process
// identifier makes a record inherited by a child process (forked or
// spawned) count as absent there.  setenv is called once, when a copy
// starts the interpreter.
bool PublishInProcess(const char *name, const void *address) {
    char value[64];
    std::snprintf(value, sizeof value, "%" PRIx32 ":%" PRIxPTR, GetCurrentProcessId(),
                  reinterpret_cast<std::uintptr_t>(address));
    return ::setenv(name, value, 1) == 0;
}

const void *FindInProcess(const char *name) {
    const char *value = ::getenv(name);
    if (value == nullptr) return nullptr;
    std::uint32_t pid = 0;
    std::uintptr_t address = 0;
    if (std::sscanf(value, "%" SCNx32 ":%" SCNxPTR, &pid, &address) != 2) return nullptr;
    if (pid != GetCurrentProcessId()) return nullptr;
    return reinterpret_cast<const void *>(address);
}

bool AtHostExit(void (*handler)()) { return std::atexit(handler) == 0; }

}  // namespace platform
