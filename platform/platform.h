// The operating-system operations the module relies on, under their Win32
// names and argument shapes.  On Windows this header defers to the system's
// own; elsewhere platform/posix/ provides them.  host/ and worker/ include
// only this header, so neither needs a platform #ifdef.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define __stdcall

typedef int BOOL;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef void *HANDLE;
typedef void *HGLOBAL;
typedef void *HWND;
typedef const char *LPCSTR;
// Message parameters are pointer-wide, as on 64-bit Windows: they carry
// addresses of the caller's variables.
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_APP = 0x8000;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr UINT GMEM_FIXED = 0x0000;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// Thread messages.  Every thread started with _beginthreadex has its queue
// from the moment it starts; any other thread gets one at its first
// GetMessageA.
UINT RegisterWindowMessageA(LPCSTR name);  // 0xC000-0xFFFF; 0 on failure
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL GetMessageA(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax);
DWORD GetCurrentThreadId();

// Events and waiting.  WaitForSingleObject waits for an event to be set or
// for a thread to end.
HANDLE CreateEventA(void *security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
void Sleep(DWORD milliseconds);

// Thread start.  A stack size of 0 gives the platform's default.
std::uintptr_t _beginthreadex(void *security, unsigned stackSize,
                              unsigned(__stdcall *start)(void *), void *arg,
                              unsigned initFlag, unsigned *threadId);

// Files.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void *security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, DWORD *sizeHigh);
BOOL ReadFile(HANDLE file, void *buffer, DWORD toRead, DWORD *read, void *overlapped);
BOOL CloseHandle(HANDLE handle);

// Fixed global memory: the handle is the address.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success

#endif  // _WIN32

// Marks the module's entry points as the only exported symbols.
#ifdef _WIN32
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif
