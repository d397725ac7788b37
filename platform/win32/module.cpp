// Keeping the module in memory.  The interpreter cannot be started twice in
// one process, and the worker thread that runs it never ends, so a host's
// FreeLibrary must not unmap the module: a later LoadLibrary then finds the
// same module, with the same worker and interpreter.
#include "platform/platform.h"

namespace platform {

void PinModule() {
    static bool pinned = false;
    if (pinned) return;
    HMODULE self = nullptr;
    // The module is the one that holds this function.
    pinned = ::GetModuleHandleExW(
                 GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                 reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&PinModule)), &self) != 0;
}

}  // namespace platform
