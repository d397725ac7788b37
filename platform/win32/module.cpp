// Keeping the module in memory.  The interpreter cannot be started twice in
// one process, and the worker thread that runs it never ends, so a host's
// FreeLibrary must not unmap the module: a later LoadLibrary then finds the
// same module, with the same worker and interpreter.
#include "platform/platform.h"

namespace platform {

namespace {

void (*g_exitHandler)() = nullptr;

// The form both runtimes' tables take.
int __cdecl RunExitHandler() {
    if (g_exitHandler != nullptr) g_exitHandler();
    return 0;
}

bool g_exitRegistered = false;

// Into the tables of the runtimes loaded now; the module must stay mapped.
void RegisterExitHandler() {
    if (g_exitHandler == nullptr || g_exitRegistered) return;
    g_exitRegistered = true;
    // msvcrt.dll's _onexit adds to the process's own table, which its
    // exit() runs (a mingw program's exit).
    if (HMODULE msvcrt = ::GetModuleHandleA("msvcrt.dll")) {
        using OnExit = void *(__cdecl *)(int(__cdecl *)());
        if (auto onexit = reinterpret_cast<OnExit>(reinterpret_cast<void *>(::GetProcAddress(msvcrt, "_onexit"))))
            onexit(RunExitHandler);
    }
    // The Universal C Runtime's process table, which an MSVC program's
    // exit() runs when it uses the runtime's DLL.
    if (HMODULE ucrt = ::GetModuleHandleA("ucrtbase.dll")) {
        using CrtAtExit = int(__cdecl *)(void(__cdecl *)());
        if (auto crtAtExit =
                reinterpret_cast<CrtAtExit>(reinterpret_cast<void *>(::GetProcAddress(ucrt, "_crt_atexit"))))
            crtAtExit([] { RunExitHandler(); });
    }
}

}  // namespace

void PinModule() {
    static bool pinned = false;
    if (pinned) return;
    HMODULE self = nullptr;
    // The module is the one that holds this function.
    pinned = ::GetModuleHandleExW(
                 GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                 reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&PinModule)), &self) != 0;
    if (pinned) RegisterExitHandler();
}

// Taken now, registered when the module is pinned (its first load): the
// runtimes keep the handler's address until the process ends.
bool AtHostExit(void (*handler)()) {
    g_exitHandler = handler;
    return true;
}

}  // namespace platform

