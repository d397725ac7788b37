// The operating-system operations the module relies on, under their Win32
// names and argument shapes, all inside namespace platform.  On Windows they
// are the system's own, brought in by name; elsewhere platform/posix/
// provides them.  host/, worker/ and script/ include this header (and the
// relay of host/ platform/helper_process.h, the helper processes) and call
// platform::Name, so none of them needs a platform #ifdef, and nothing
// here can collide with another library's names in a host's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The calling convention of a thread function.
#define SHIORI_THREAD_CALL __stdcall

namespace platform {

using ::BOOL;
using ::DWORD;
using ::HANDLE;
using ::HGLOBAL;
using ::HWND;
using ::LPARAM;
using ::LPCSTR;
using ::MSG;
using ::UINT;
using ::WPARAM;

using ::CloseHandle;
using ::CreateEventA;
using ::CreateFileA;
using ::DispatchMessageA;
using ::GetCurrentProcessId;
using ::GetCurrentThreadId;
using ::GetFileSize;
using ::GetMessageA;
using ::GlobalAlloc;
using ::GlobalFree;
using ::PeekMessageA;
using ::PostThreadMessageA;
using ::ReadFile;
using ::RegisterWindowMessageA;
using ::ResetEvent;
using ::SetEvent;
using ::Sleep;
using ::WaitForSingleObject;

// Thread start over the C runtime's _beginthreadex.  Unlike it, the new
// thread's message queue exists when this returns, so that a post made at
// once is kept (platform/win32/thread_start.cpp).  A nonzero stack size is
// the stack's reserve, not its commit.
using ThreadFunction = unsigned(SHIORI_THREAD_CALL *)(void *);
std::uintptr_t BeginThreadEx(void *security, unsigned stackSize, ThreadFunction start, void *arg,
                             unsigned initFlag, unsigned *threadId);

// Keeps the module that holds this code mapped until the process ends,
// whatever FreeLibrary calls follow: its worker thread and the interpreter
// live on in the process.  Idempotent.
void PinModule();

// Registers `handler` to run when the host process exits normally (exit(),
// or a return from main) while its threads still run: in the exit tables
// of the C runtimes that the host may exit through (msvcrt.dll's, and the
// Universal C Runtime's when it is loaded), not in the module's own, which
// Windows runs at DLL_PROCESS_DETACH, after it has ended every other
// thread.  It is registered when the module is pinned (PinModule), so that
// its code stays mapped.  The handler may run more than once, late ones
// with the other threads gone.
bool AtHostExit(void (*handler)());

inline constexpr UINT kWmQuit = WM_QUIT;
inline constexpr UINT kWmTimer = WM_TIMER;
inline constexpr UINT kWmApp = WM_APP;
inline constexpr UINT kPmRemove = PM_REMOVE;
inline constexpr DWORD kInfinite = INFINITE;
inline constexpr DWORD kWaitObject0 = WAIT_OBJECT_0;
inline constexpr DWORD kWaitTimeout = WAIT_TIMEOUT;
inline constexpr DWORD kWaitFailed = WAIT_FAILED;
inline constexpr UINT kGmemFixed = GMEM_FIXED;
inline constexpr DWORD kGenericRead = GENERIC_READ;
inline constexpr DWORD kFileShareRead = FILE_SHARE_READ;
inline constexpr DWORD kOpenExisting = OPEN_EXISTING;
inline constexpr DWORD kFileAttributeNormal = FILE_ATTRIBUTE_NORMAL;
inline constexpr DWORD kInvalidFileSize = INVALID_FILE_SIZE;
inline HANDLE InvalidHandle() { return INVALID_HANDLE_VALUE; }

// What joins a directory's name to the names inside it.
inline constexpr char kDirectorySeparator = '\\';

// Where the last character of `text` starts, read as characters of the
// ANSI code page: in a double-byte code page (932 among them) a trail byte
// may be 0x5C, the backslash, and is no separator then.
inline std::size_t LastCharacterStart(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        start = i;
        const bool lead = ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[i]));
        i += lead && i + 1 < text.size() ? 2 : 1;
    }
    return start;
}

// The name that the interpreter's Encoding.find knows the encoding of file
// names by: hosts hand over names in the ANSI code page ("CP932").
inline std::string PathEncodingName() { return "CP" + std::to_string(::GetACP()); }

// Tells the processor that the calling thread is spinning.
inline void CpuRelax() { YieldProcessor(); }

// Whether a look into the thread's message queue (PeekMessageA) is cheap
// enough to make at every turn of a spin: here it is a system call.
inline constexpr bool kCheapQueueLook = false;

// The processors the process may run on.
inline unsigned ProcessorsAvailable() {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

}  // namespace platform

#else  // POSIX

#define SHIORI_THREAD_CALL

namespace platform {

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

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline constexpr UINT kWmQuit = 0x0012;
inline constexpr UINT kWmTimer = 0x0113;
inline constexpr UINT kWmApp = 0x8000;
inline constexpr UINT kPmRemove = 0x0001;

inline constexpr DWORD kInfinite = 0xFFFFFFFFu;
inline constexpr DWORD kWaitObject0 = 0x00000000u;
inline constexpr DWORD kWaitTimeout = 0x00000102u;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFFu;

inline constexpr UINT kGmemFixed = 0x0000;

inline constexpr DWORD kGenericRead = 0x80000000u;
inline constexpr DWORD kFileShareRead = 0x00000001u;
inline constexpr DWORD kOpenExisting = 3;
inline constexpr DWORD kFileAttributeNormal = 0x00000080u;
inline constexpr DWORD kInvalidFileSize = 0xFFFFFFFFu;
inline HANDLE InvalidHandle() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

// What joins a directory's name to the names inside it.
inline constexpr char kDirectorySeparator = '/';

// Where the last character of `text` starts: a separator is one byte that
// no multibyte character holds.
inline std::size_t LastCharacterStart(std::string_view text) { return text.empty() ? 0 : text.size() - 1; }

// The name that the interpreter's Encoding.find knows the encoding of file
// names by: the file system's, as the interpreter sees it.
inline std::string PathEncodingName() { return "filesystem"; }

// Thread messages.  Every thread started with BeginThreadEx has its queue
// from the moment it starts; any other thread gets one at its first
// GetMessageA.
UINT RegisterWindowMessageA(LPCSTR name);  // 0xC000-0xFFFF; 0 on failure
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL GetMessageA(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Takes a waiting message without blocking when `remove` is kPmRemove;
// 0 when none is waiting.
BOOL PeekMessageA(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
DWORD GetCurrentThreadId();
// There are no windows here: no message is ever for one, and dispatching
// has nothing to do.
inline LPARAM DispatchMessageA(const MSG *) { return 0; }

// The calling process.  A forked child answers its own identifier, so a
// process can tell that it is not the one that started a thread.
DWORD GetCurrentProcessId();

// Events and waiting.  WaitForSingleObject waits for an event to be set or
// for a thread to end.
HANDLE CreateEventA(void *security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
void Sleep(DWORD milliseconds);

// Thread start, as the C runtime's _beginthreadex.  A stack size of 0 gives
// the platform's default.
using ThreadFunction = unsigned (*)(void *);
std::uintptr_t BeginThreadEx(void *security, unsigned stackSize, ThreadFunction start, void *arg,
                             unsigned initFlag, unsigned *threadId);

// The module stays mapped through dlclose() by its link option (-z nodelete),
// so there is nothing to do at run time.
inline void PinModule() {}

// Registers `handler` to run at the process's normal exit, before the
// other threads end: the C library's exit handlers.
bool AtHostExit(void (*handler)());

// Files.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, DWORD *sizeHigh);
BOOL ReadFile(HANDLE file, void *buffer, DWORD toRead, DWORD *read, void *overlapped);
BOOL CloseHandle(HANDLE handle);

// Fixed global memory: the handle is the address.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success

// The processors the calling thread may run on.
unsigned ProcessorsAvailable();

// Whether a look into the thread's message queue (PeekMessageA) is cheap
// enough to make at every turn of a spin: here it reads one counter when
// nothing waits.
inline constexpr bool kCheapQueueLook = true;

// Tells the processor that the calling thread is spinning.
inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace platform

#endif  // _WIN32

namespace platform {

// The one processor the calling thread may run on, or kManyProcessors
// when it may run on more than one (on Windows, platform/win32/processors.cpp).
inline constexpr int kManyProcessors = -1;
int SoleProcessor();

// Whether DispatchMessageA has somewhere to send the message: a window of
// the thread's, or the procedure of a thread's timer (a WM_TIMER whose
// lParam names it).  Any other message is the thread's own to read.
inline bool ForWindow(const MSG &msg) {
    return msg.hwnd != nullptr || (msg.message == kWmTimer && msg.lParam != 0);
}

// The calling thread's last failure of a system call made through this
// layer (GetLastError on Windows, errno elsewhere): its code, whether it
// says that the file or a folder on its way does not exist, and the
// system's own words for it on one line, in the ANSI code page on Windows.
struct SystemError {
    DWORD code = 0;
    bool notFound = false;
    std::string text;
};
SystemError LastSystemError();

// What every copy of the module in one process shares: a lock and a small
// record, the same for all of them, found through nothing a script can
// change (not the environment, which is the script's).  Zero-filled when
// first made.  Null when it cannot be had; the copy then keeps to itself.
// Any thread may use them.  A process forked from one that used the record
// has its own copy: the lock is free there, whoever held it in the parent,
// and the record holds what it held at the fork.
inline constexpr std::size_t kProcessRecordBytes = 64;
// The version of the record's layout, and of what the copies put in it:
// it is part of the name by which the copies find the record (POSIX: the
// exported variable shiori_ruby_copies_vN; Windows: the names of the
// mutex and the page), so that a copy of another layout never finds this
// one.  Change it with the layout.
#define SHIORI_COPIES_LAYOUT 1
void *ProcessRecord();
// The process-wide lock.  Not recursive.
void LockProcessRecord();
void UnlockProcessRecord();

}  // namespace platform

// Marks the module's entry points as the only exported symbols.
#ifdef _WIN32
#define SHIORI_EXPORT
#else
#define SHIORI_EXPORT __attribute__((visibility("default")))
#endif
