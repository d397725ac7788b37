// The record that every copy of the module in one process shares, on
// Windows, where every ghost directory may carry its own copy of the DLL,
// each with its own C runtime.  The lock is a named mutex and the record a
// named page of memory (a file mapping backed by the paging file), both
// named after the process's identifier, so that other processes keep to
// their own.  Every copy opens the same two objects by name; they last as
// long as a copy holds them, which is the life of the process, and a script
// cannot remove them.  The Windows build compiles this file in place of
// the POSIX one.
#ifdef _WIN32

#include <atomic>
#include <cstdio>

#include "platform/platform.h"

namespace platform {
namespace {

// The version in the names changes with the record's layout.
void ObjectName(char *name, std::size_t size, const char *kind) {
    std::snprintf(name, size, "Local\\shiori-ruby-copies-v%d-%s-%lu", SHIORI_COPIES_LAYOUT, kind,
                  static_cast<unsigned long>(::GetCurrentProcessId()));
}

HANDLE Lock() {
    static std::atomic<HANDLE> lock{nullptr};
    HANDLE handle = lock.load();
    if (handle != nullptr) return handle;
    char name[96];
    ObjectName(name, sizeof name, "lock");
    handle = ::CreateMutexA(nullptr, FALSE, name);
    if (handle == nullptr) return nullptr;
    HANDLE expected = nullptr;
    if (!lock.compare_exchange_strong(expected, handle)) {
        ::CloseHandle(handle);
        handle = expected;
    }
    return handle;
}

}  // namespace

void *ProcessRecord() {
    static std::atomic<void *> record{nullptr};
    void *view = record.load();
    if (view != nullptr) return view;
    char name[96];
    ObjectName(name, sizeof name, "record");
    HANDLE mapping =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kProcessRecordBytes, name);
    if (mapping == nullptr) return nullptr;
    // The view keeps the mapping alive; the handle is kept too, for the
    // life of the process, so that the name stays.
    view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kProcessRecordBytes);
    if (view == nullptr) {
        ::CloseHandle(mapping);
        return nullptr;
    }
    void *expected = nullptr;
    if (!record.compare_exchange_strong(expected, view)) {
        ::UnmapViewOfFile(view);
        ::CloseHandle(mapping);
        view = expected;
    }
    return view;
}

void LockProcessRecord() {
    if (HANDLE lock = Lock()) ::WaitForSingleObject(lock, INFINITE);
}

void UnlockProcessRecord() {
    if (HANDLE lock = Lock()) ::ReleaseMutex(lock);
}

}  // namespace platform

#endif  // _WIN32
