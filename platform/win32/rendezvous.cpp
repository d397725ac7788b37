// The rendezvous between copies of the module on Windows, where every ghost
// directory may carry its own copy of the DLL.  Each copy has its own C
// runtime, so the record lives in the process's own environment block
// (SetEnvironmentVariableA), which all of them share; the process
// identifier in the value keeps a child process, which inherits the block,
// from taking the record for its own.  The Windows build compiles this file
// in place of the POSIX one.
#ifdef _WIN32

#include <cinttypes>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

bool PublishInProcess(const char *name, const void *address) {
    char value[64];
    std::snprintf(value, sizeof value, "%lx:%" PRIxPTR, static_cast<unsigned long>(::GetCurrentProcessId()),
                  reinterpret_cast<std::uintptr_t>(address));
    return ::SetEnvironmentVariableA(name, value) != 0;
}

const void *FindInProcess(const char *name) {
    char value[64];
    DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
    if (length == 0 || length >= sizeof value) return nullptr;
    unsigned long pid = 0;
    std::uintptr_t address = 0;
    if (std::sscanf(value, "%lx:%" SCNxPTR, &pid, &address) != 2) return nullptr;
    if (pid != ::GetCurrentProcessId()) return nullptr;
    return reinterpret_cast<const void *>(address);
}

}  // namespace platform

#endif  // _WIN32
