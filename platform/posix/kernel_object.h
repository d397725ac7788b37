// What a HANDLE points to on POSIX: one object per event, thread or file.
#pragma once

#include "platform/platform.h"

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Waits until the object is signalled; WAIT_FAILED for objects one cannot wait on.
    virtual DWORD Wait(DWORD milliseconds);
    // Releases what the handle stands for.  The object is deleted afterwards.
    virtual bool Close() { return true; }
};

inline KernelObject *FromHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<KernelObject *>(handle);
}

}  // namespace platform
