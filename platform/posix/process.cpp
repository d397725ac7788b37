// The process's identity, and the rendezvous between copies of the module.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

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

}  // namespace platform
