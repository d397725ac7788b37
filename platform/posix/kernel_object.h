// What a HANDLE points to on POSIX: one object per event, thread or file.
#pragma once

#include "platform/platform.h"

namespace platform {

class KernelObject {
public:
    enum class Kind { Event, Thread, File };

    explicit KernelObject(Kind kind) : kind(kind) {}
    virtual ~KernelObject() = default;
    // Waits until the object is signalled; kWaitFailed for objects one cannot wait on.
    virtual DWORD Wait(DWORD milliseconds);
    // Releases what the handle stands for.  The object is deleted afterwards.
    virtual bool Close() { return true; }

    const Kind kind;
};

inline KernelObject *FromHandle(HANDLE handle) {
    if (handle == nullptr || handle == InvalidHandle()) return nullptr;
    return static_cast<KernelObject *>(handle);
}

// The handle's object when it is a T, else null.  T names its kind as kKind.
template <class T>
T *FromHandleAs(HANDLE handle) {
    KernelObject *object = FromHandle(handle);
    return object != nullptr && object->kind == T::kKind ? static_cast<T *>(object) : nullptr;
}

}  // namespace platform
