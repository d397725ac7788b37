// The processors a thread may run on.  Win32 has no call that reads a
// thread's own affinity; the native thread query does, and has since the
// first NT.  Should it be missing, the process's mask stands in.
#include "platform/platform.h"

namespace platform {

namespace {

// The native query's answer for ThreadBasicInformation (class 0).
struct ThreadBasicInformation {
    LONG exitStatus;
    void *tebBaseAddress;
    HANDLE processId;
    HANDLE threadId;
    DWORD_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

using QueryThread = LONG(WINAPI *)(HANDLE thread, int infoClass, void *info, ULONG length, ULONG *returned);

QueryThread NativeQuery() {
    static const QueryThread query = [] {
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll == nullptr ? nullptr
                                : reinterpret_cast<QueryThread>(
                                      reinterpret_cast<void *>(::GetProcAddress(ntdll, "NtQueryInformationThread")));
    }();
    return query;
}

DWORD_PTR ThreadMask() {
    ThreadBasicInformation info{};
    if (QueryThread query = NativeQuery();
        query != nullptr && query(::GetCurrentThread(), 0, &info, sizeof info, nullptr) >= 0 && info.affinityMask != 0)
        return info.affinityMask;
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
    return process;
}

}  // namespace

int SoleProcessor() {
    const DWORD_PTR mask = ThreadMask();
    if (mask == 0 || (mask & (mask - 1)) != 0) return kManyProcessors;
    int cpu = 0;
    while (((mask >> cpu) & 1) == 0) ++cpu;
    return cpu;
}

}  // namespace platform
