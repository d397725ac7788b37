// Signals on POSIX.  What the interpreter needs, measured with CRuby 3.1:
//  - SIGSEGV and SIGBUS: it detects a stack overflow in C code (deep
//    Marshal, JSON, regexps) by the fault in the guard below a thread's
//    stack, on an alternate signal stack, and raises SystemStackError.
//  - SIGCHLD: its handler wakes the threads that wait for children
//    (Process.wait, system, backticks).
//  - SIGPIPE: its own threads must see EPIPE rather than die.
// The host keeps its own dispositions for everything else and, through the
// handlers here, for its own faults and children as well.
#include "script/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "script/interpreter.h"

namespace script::signals {
namespace {

struct sigaction g_host[NSIG];
bool g_hostKnown[NSIG];
bool g_saved = false;
// The interpreter's own handlers for the signals it shares with the host.
struct sigaction g_interpreter[NSIG];

// ---- Which threads are the interpreter's ---------------------------------

// The lowest address of the calling interpreter thread's stack, 0 on any
// other thread.  Static TLS, so that reading it in a handler never
// allocates.
__thread std::uintptr_t t_stackLow __attribute__((tls_model("initial-exec"))) = 0;

// The kernel's identifiers of the interpreter's threads, for telling their
// children from the host's.  0 marks a free slot.
constexpr int kMaxThreads = 512;
std::atomic<pid_t> g_threads[kMaxThreads];
std::atomic<bool> g_threadsOverflowed{false};

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool IsInterpreterThread(pid_t tid) {
    for (auto &slot : g_threads)
        if (slot.load(std::memory_order_relaxed) == tid) return true;
    return false;
}

void NoteThreadBegins() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) t_stackLow = reinterpret_cast<std::uintptr_t>(low);
        pthread_attr_destroy(&attr);
    }
    pid_t tid = ThreadId();
    for (auto &slot : g_threads) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, tid)) return;
    }
    g_threadsOverflowed = true;
}

void NoteThreadEnds() {
    t_stackLow = 0;
    pid_t tid = ThreadId();
    for (auto &slot : g_threads) {
        pid_t mine = tid;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

// Runs on each interpreter thread as it begins and as it ends.
void ThreadEvent(ruby::EventFlags event, rb::VALUE, rb::VALUE, rb::ID, rb::VALUE) {
    if (event == ruby::kEventThreadBegin) NoteThreadBegins();
    else NoteThreadEnds();
}

// ---- Handing a signal on ------------------------------------------------

bool IsHandler(const struct sigaction &action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void Call(const struct sigaction &action, int sig, siginfo_t *info, void *context) {
    if (action.sa_flags & SA_SIGINFO) action.sa_sigaction(sig, info, context);
    else action.sa_handler(sig);
}

void SetDefault(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// A fault the interpreter does not own goes where it went before the
// interpreter started: the host's handler, or the default action, which a
// fault that repeats when the handler returns then takes.
void FaultToHost(int sig, siginfo_t *info, void *context) {
    const struct sigaction &host = g_host[sig];
    if (IsHandler(host)) {
        if (host.sa_flags & SA_RESETHAND) SetDefault(sig);
        Call(host, sig, info, context);
        return;
    }
    const bool sent = info != nullptr && info->si_code <= 0;  // kill(), not a fault
    if (sent && host.sa_handler == SIG_IGN) return;
    SetDefault(sig);
    if (sent) raise(sig);  // delivered as the handler returns
}

// The guard below a thread's stack, and the little above its end that a
// frame may touch first.
constexpr std::uintptr_t kBelowStack = 1u << 20;
constexpr std::uintptr_t kAboveStack = 4096;

void OnFault(int sig, siginfo_t *info, void *context) {
    const int savedErrno = errno;
    const std::uintptr_t low = t_stackLow;
    const auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    // The action saved at the interpreter's start is called only when it is
    // a handler: the default or "ignore" is no address to call.
    if (low != 0 && info != nullptr && info->si_code > 0 && address < low + kAboveStack &&
        address + kBelowStack >= low && IsHandler(g_interpreter[sig])) {
        // The interpreter's stack overflow: its handler raises
        // SystemStackError in the thread and does not return here.
        Call(g_interpreter[sig], sig, info, context);
    } else {
        FaultToHost(sig, info, context);
    }
    errno = savedErrno;
}

// ---- Children -----------------------------------------------------------

// Reads a small /proc file without allocating.  Its length, or -1.
ssize_t ReadSmallFile(const char *path, char *buffer, std::size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + total, size - 1 - static_cast<std::size_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        if (static_cast<std::size_t>(total) >= size - 1) break;
    }
    close(fd);
    buffer[total] = '\0';
    return total;
}

void AppendNumber(char *&out, long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) > 0);
    while (n > 0) *out++ = digits[--n];
}

// Reaps the exited children of the host's threads, and only theirs: a
// host that ignores SIGCHLD has its children reaped by the kernel, but with
// the interpreter's handler in place the kernel no longer does it.  The
// interpreter's children are left to the script, which waits for them.
// Linux says which thread made each child (/proc/self/task/TID/children).
void ReapHostChildren() {
    if (g_threadsOverflowed) return;  // the interpreter's threads are not all known
    int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    // The kernel lays the entries out at multiples of 8 bytes from the
    // buffer's start, and they are read through a struct of 8-byte fields.
    alignas(8) char entries[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, tasks, entries, sizeof(entries));
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Entry {
                std::uint64_t ino;
                std::int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Entry *entry = reinterpret_cast<const Entry *>(entries + at);
            at += entry->reclen;
            long tid = 0;
            const char *c = entry->name;
            if (*c < '0' || *c > '9') continue;
            for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (IsInterpreterThread(static_cast<pid_t>(tid))) continue;
            char path[64] = "/proc/self/task/";
            char *out = path + 16;
            AppendNumber(out, tid);
            const char suffix[] = "/children";
            for (const char *s = suffix; *s != '\0'; ++s) *out++ = *s;
            *out = '\0';
            char children[4096];
            if (ReadSmallFile(path, children, sizeof(children)) <= 0) continue;
            for (const char *p = children; *p != '\0';) {
                long pid = 0;
                bool digits = false;
                for (; *p >= '0' && *p <= '9'; ++p, digits = true) pid = pid * 10 + (*p - '0');
                if (digits) waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
                while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
            }
        }
    }
    close(tasks);
}

void OnChild(int sig, siginfo_t *info, void *context) {
    const int savedErrno = errno;
    if (IsHandler(g_interpreter[SIGCHLD])) Call(g_interpreter[SIGCHLD], sig, info, context);
    const struct sigaction &host = g_host[SIGCHLD];
    const bool stopOrContinue =
        info != nullptr && (info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED);
    if (IsHandler(host)) {
        if (!(stopOrContinue && (host.sa_flags & SA_NOCLDSTOP))) Call(host, sig, info, context);
    } else if (host.sa_handler == SIG_IGN || (host.sa_flags & SA_NOCLDWAIT)) {
        ReapHostChildren();
    }
    errno = savedErrno;
}

void Install(int sig, void (*handler)(int, siginfo_t *, void *), int extraFlags) {
    struct sigaction action = g_interpreter[sig];
    action.sa_sigaction = handler;
    action.sa_flags = (action.sa_flags | SA_SIGINFO | extraFlags) & ~(SA_RESETHAND | SA_NOCLDWAIT);
    sigaction(sig, &action, nullptr);
}

}  // namespace

void SaveHostDispositions() {
    if (g_saved) return;
    for (int sig = 1; sig < NSIG; ++sig) g_hostKnown[sig] = sigaction(sig, nullptr, &g_host[sig]) == 0;
    g_saved = true;
}

void RestoreHostDispositions() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (g_hostKnown[sig]) sigaction(sig, &g_host[sig], nullptr);
}

void SettleAfterStart() {
    for (int sig : {SIGSEGV, SIGBUS, SIGCHLD}) sigaction(sig, nullptr, &g_interpreter[sig]);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g_hostKnown[sig] || sig == SIGVTALRM || sig == SIGSEGV || sig == SIGBUS || sig == SIGCHLD) continue;
        sigaction(sig, &g_host[sig], nullptr);
    }
    Install(SIGSEGV, OnFault, SA_ONSTACK);
    Install(SIGBUS, OnFault, SA_ONSTACK);
    Install(SIGCHLD, OnChild, g_host[SIGCHLD].sa_flags & SA_RESTART);
    // A write to a closed pipe answers EPIPE on this thread and on every
    // thread it starts; the host's other threads keep its disposition.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    NoteThreadBegins();
    rb::Protect("watching the interpreter's threads", [] {
        rb::Api().rb_add_event_hook(ThreadEvent, ruby::kEventThreadBegin | ruby::kEventThreadEnd, rb::Nil());
    });
}

void BlockAllOnThisThread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace script::signals
