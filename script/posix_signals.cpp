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

#include "script/embedded_ruby.h"
#include "script/interpreter.h"

namespace script::signals {
namespace {

struct sigaction g_host[NSIG];
bool g_hostKnown[NSIG];
bool g_saved = false;
// The signal mask of the thread that started the interpreter's thread,
// which that thread inherited.
sigset_t g_startMask;

// ---- The interpreter's threads' mask -----------------------------------

// The mask every interpreter thread runs with: the mask of the thread
// that started the worker, so that a host that blocks signals on its
// threads to take them with sigwait still gets them, plus SIGPIPE, so
// that a write to a closed pipe answers EPIPE.  Never blocked: the faults
// (a blocked fault kills at once; SIGSEGV and SIGBUS carry the stack
// overflow check) and SIGVTALRM, by which the interpreter interrupts a
// thread blocked in a system call (Thread#kill, the end of a session),
// and SIGCHLD, without which the interpreter never learns that its
// children ended (system and Process.wait wait for ever); its handler
// hands the signal on to the host's disposition (OnChild).  The
// interpreter's set-up clears the mask of the thread it runs on; the
// threads it starts later inherit the mask of the thread that starts them.
sigset_t InterpreterMask() {
    sigset_t mask = g_startMask;
    sigaddset(&mask, SIGPIPE);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGVTALRM, SIGCHLD}) sigdelset(&mask, sig);
    return mask;
}

void ApplyInterpreterMask() {
    const sigset_t mask = InterpreterMask();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}
// The interpreter's own handlers for the signals it shares with the host.
struct sigaction g_interpreter[NSIG];

// ---- Which threads are the interpreter's ---------------------------------

// The interpreter's threads: the kernel's identifier of each, for telling
// their children from the host's, and the lowest address of its stack, for
// telling its stack overflow from other faults.  A table that a handler
// reads without allocating, rather than thread-local data: thread-local
// data that a handler may read must be static TLS, which every copy of the
// module in a process would take from the little that the loader keeps
// for modules loaded later.  A tid of 0 marks a free slot.
struct InterpreterThread {
    std::atomic<pid_t> tid;
    std::atomic<std::uintptr_t> stackLow;
};
constexpr int kMaxThreads = 512;
InterpreterThread g_threads[kMaxThreads];
std::atomic<bool> g_threadsOverflowed{false};

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

InterpreterThread *InterpreterThreadOf(pid_t tid) {
    for (auto &slot : g_threads)
        if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
    return nullptr;
}

bool IsInterpreterThread(pid_t tid) { return InterpreterThreadOf(tid) != nullptr; }

// The lowest address of the calling interpreter thread's stack, 0 on any
// other thread.
std::uintptr_t StackLowOfThisThread() {
    const InterpreterThread *slot = InterpreterThreadOf(ThreadId());
    return slot != nullptr ? slot->stackLow.load(std::memory_order_relaxed) : 0;
}

void NoteThreadBegins() {
    std::uintptr_t stackLow = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) stackLow = reinterpret_cast<std::uintptr_t>(low);
        pthread_attr_destroy(&attr);
    }
    pid_t tid = ThreadId();
    for (auto &slot : g_threads) {
        pid_t free = 0;
        if (slot.tid.compare_exchange_strong(free, tid)) {
            slot.stackLow.store(stackLow, std::memory_order_relaxed);
            return;
        }
    }
    g_threadsOverflowed = true;
}

void NoteThreadEnds() {
    pid_t tid = ThreadId();
    for (auto &slot : g_threads) {
        if (slot.tid.load(std::memory_order_relaxed) != tid) continue;
        slot.stackLow.store(0, std::memory_order_relaxed);
        pid_t mine = tid;
        if (slot.tid.compare_exchange_strong(mine, 0)) return;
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

// What a disposition runs: its handler's address, or SIG_DFL or SIG_IGN.
void *HandlerOf(const struct sigaction &action) {
    if (action.sa_flags & SA_SIGINFO) return reinterpret_cast<void *>(action.sa_sigaction);
    return reinterpret_cast<void *>(action.sa_handler);
}

bool SameDisposition(const struct sigaction &a, const struct sigaction &b) {
    return HandlerOf(a) == HandlerOf(b) && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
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
    const std::uintptr_t low = StackLowOfThisThread();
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

// The host's dispositions of SIGCHLD, oldest first: the one it had when the
// interpreter started, then each one it put in place of the module's
// handler since (KeepChildHandler).  A host's handler usually hands the
// signal on to the one it replaced: the newest, on to the module's, which
// then goes on with the next older one.  So one signal runs every handler
// of the chain once, whoever chains to whom.  Written on the interpreter's
// thread only; an entry is complete before the count takes it in.
constexpr int kMaxHostChildren = 8;
struct sigaction g_hostChildren[kMaxHostChildren];
std::atomic<int> g_hostChildCount{0};

// The SIGCHLDs that threads are handling now, a slot for each: its thread,
// and where the list stands in it: the mark of the module's handler that
// began it (the address of a local of its frame: the module's handler
// that a host's handler calls back runs below it on the stack, while a
// later signal's, taken where a handler jumped out of the chain, mostly
// runs at or above a mark left behind then), and in its low bits how many of the host's dispositions are
// still to run, the next one being g_hostChildren[left - 1].  A table
// rather than thread-local data, as g_threads.  0 marks a free slot.
struct alignas(16) ChildMark {
    char byte;
};
static_assert(kMaxHostChildren < alignof(ChildMark), "the count fits below the mark");
constexpr std::uintptr_t kLeftBits = alignof(ChildMark) - 1;
struct ChildInProgress {
    std::atomic<pid_t> thread;
    std::uintptr_t state;
};
constexpr int kMaxChildrenInProgress = 32;
ChildInProgress g_childInProgress[kMaxChildrenInProgress];

// This thread's slot, taken when it has none; null when all are taken.
ChildInProgress *ChildSlot(pid_t tid) {
    for (auto &slot : g_childInProgress)
        if (slot.thread.load(std::memory_order_acquire) == tid) return &slot;
    for (auto &slot : g_childInProgress) {
        pid_t free = 0;
        if (slot.thread.compare_exchange_strong(free, tid)) {
            slot.state = 0;
            return &slot;
        }
    }
    return nullptr;
}

// How many of the host's dispositions are older than the one that is in
// place now, which the kernel called and which handed the signal on here;
// all of them when the module's handler is in place, or when the one in
// place is no recorded one.
int HostChildrenBelowInstalled(void *self) {
    const int count = g_hostChildCount.load(std::memory_order_acquire);
    struct sigaction now {};
    if (sigaction(SIGCHLD, nullptr, &now) != 0 || HandlerOf(now) == self) return count;
    for (int i = count - 1; i >= 0; --i)
        if (SameDisposition(g_hostChildren[i], now)) return i;
    return count;
}

// Runs the next of the host's dispositions: a handler (it may hand the
// signal back, and the one below it runs then), or for "ignore" the
// reaping of the host's children that the kernel would have done.
void HandOnToHost(ChildInProgress &slot, int sig, siginfo_t *info, void *context) {
    const std::uintptr_t left = slot.state & kLeftBits;
    if (left == 0) return;
    slot.state -= 1;
    const struct sigaction &host = g_hostChildren[left - 1];
    const bool stopOrContinue =
        info != nullptr && (info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED);
    if (IsHandler(host)) {
        if (!(stopOrContinue && (host.sa_flags & SA_NOCLDSTOP))) Call(host, sig, info, context);
    } else if (host.sa_handler == SIG_IGN || (host.sa_flags & SA_NOCLDWAIT)) {
        ReapHostChildren();
    }
}

void OnChild(int sig, siginfo_t *info, void *context) {
    const int savedErrno = errno;
    ChildMark mark;
    const auto here = reinterpret_cast<std::uintptr_t>(&mark);
    ChildInProgress *slot = ChildSlot(ThreadId());
    const std::uintptr_t began = slot != nullptr ? slot->state & ~kLeftBits : 0;
    if (began != 0 && here < began) {
        // A host's handler that this signal runs handed it back to the
        // module's: on to the one that handler replaced.
        HandOnToHost(*slot, sig, info, context);
    } else {
        if (IsHandler(g_interpreter[SIGCHLD])) Call(g_interpreter[SIGCHLD], sig, info, context);
        const int left = HostChildrenBelowInstalled(reinterpret_cast<void *>(OnChild));
        // With every slot taken (as many threads in a SIGCHLD at once) a
        // host's handler that hands the signal back begins a new round.
        ChildInProgress alone{};
        ChildInProgress &where = slot != nullptr ? *slot : alone;
        where.state = here | static_cast<std::uintptr_t>(left);
        HandOnToHost(where, sig, info, context);
        where.state = 0;
        if (slot != nullptr) slot->thread.store(0, std::memory_order_release);
    }
    errno = savedErrno;
}

// The newest of the host's dispositions of SIGCHLD.
const struct sigaction &HostChild() {
    return g_hostChildren[g_hostChildCount.load(std::memory_order_acquire) - 1];
}

// The host has put `action` in place of the module's handler: it is the
// newest.  One that was in the list already is the newest again, and those
// that followed it are dropped, as the host replaced them; when the list is
// full, the newest takes the last place.  (A copy is taken in: GCC 12
// at -O3 takes the copy through a reference to the caller's local for a
// use of a dangling pointer, which it is not.)
void NoteHostChild(struct sigaction action) {
    const int count = g_hostChildCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (SameDisposition(g_hostChildren[i], action)) {
            g_hostChildCount.store(i + 1, std::memory_order_release);
            return;
        }
    }
    const int at = count < kMaxHostChildren ? count : kMaxHostChildren - 1;
    if (at < count) g_hostChildCount.store(at, std::memory_order_release);
    g_hostChildren[at] = action;
    g_hostChildCount.store(at + 1, std::memory_order_release);
}

void Install(int sig, void (*handler)(int, siginfo_t *, void *), int extraFlags) {
    struct sigaction action = g_interpreter[sig];
    action.sa_sigaction = handler;
    action.sa_flags = (action.sa_flags | SA_SIGINFO | extraFlags) & ~(SA_RESETHAND | SA_NOCLDWAIT);
    sigaction(sig, &action, nullptr);
}

// The handlers the interpreter installed when it started (its trap
// handler among them), as opposed to the host's.
constexpr int kMaxInterpreterHandlers = 8;
void *g_interpreterHandlers[kMaxInterpreterHandlers];
int g_interpreterHandlerCount = 0;

void NoteInterpreterHandler(void *handler) {
    if (handler == reinterpret_cast<void *>(SIG_DFL) || handler == reinterpret_cast<void *>(SIG_IGN)) return;
    for (int i = 0; i < g_interpreterHandlerCount; ++i)
        if (g_interpreterHandlers[i] == handler) return;
    if (g_interpreterHandlerCount < kMaxInterpreterHandlers) g_interpreterHandlers[g_interpreterHandlerCount++] = handler;
}

bool IsInterpreterHandler(void *handler) {
    for (int i = 0; i < g_interpreterHandlerCount; ++i)
        if (g_interpreterHandlers[i] == handler) return true;
    return false;
}

// The handler a script's trap installs.  At its start the interpreter puts
// it in place only where the disposition was the default (from 3.3 on; 3.1
// does it for SIGCHLD whatever the host had), so a host with dispositions
// of its own for all of those never shows it: one trap of SIGURG, which is
// ignored by default, shows it, and the host's disposition comes back with
// the others'.
rb::VALUE Nothing(rb::VALUE, rb::VALUE, int, const rb::VALUE *, rb::VALUE) { return rb::Nil(); }

void NoteTrapHandler() {
    struct sigaction now {};
    rb::ProtectAndReport("finding the interpreter's trap handler", [&] {
        // Signal.trap('URG', proc {}), then back to the system's default.
        rb::VALUE signal = rb::ClassNamed("Signal");
        rb::VALUE trap[] = {rb::TextString("URG"), rb::Api().rb_proc_new(Nothing, rb::Nil())};
        rb::Call(signal, "trap", 2, trap);
        sigaction(SIGURG, nullptr, &now);
        trap[1] = rb::TextString("SYSTEM_DEFAULT");
        rb::Call(signal, "trap", 2, trap);
    });
    NoteInterpreterHandler(HandlerOf(now));
}

// Signals the module keeps for the interpreter and itself whatever a
// session does, and those no disposition can be set for.
bool KeptForTheInterpreter(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGVTALRM || sig == SIGCHLD || sig == SIGKILL ||
           sig == SIGSTOP;
}

// The dispositions when the session began.
struct sigaction g_session[NSIG];
bool g_sessionKnown[NSIG];

}  // namespace

void KeepChildHandler() {
    if (!g_saved) return;
    struct sigaction now {};
    if (sigaction(SIGCHLD, nullptr, &now) != 0) return;
    void *handler = HandlerOf(now);
    if (handler == reinterpret_cast<void *>(OnChild)) return;
    // A handler that is not the interpreter's (which a trap of the script
    // puts there) is the host's new one: the module's handler hands the
    // signal on to it from now on.
    if (!IsInterpreterHandler(handler)) NoteHostChild(now);
    // An interpreter that had none (3.3 on) has its trap handler there once
    // a script traps CHLD: the module's handler runs it from now on.
    else if (!IsHandler(g_interpreter[SIGCHLD])) g_interpreter[SIGCHLD] = now;
    Install(SIGCHLD, OnChild, HostChild().sa_flags & SA_RESTART);
}

void NoteSessionBegins() {
    for (int sig = 1; sig < NSIG; ++sig) g_sessionKnown[sig] = sigaction(sig, nullptr, &g_session[sig]) == 0;
}

void UndoSessionSignals() {
    if (!g_saved) return;
    struct sigaction now[NSIG] = {};
    bool known[NSIG] = {};
    for (int sig = 1; sig < NSIG; ++sig) known[sig] = sigaction(sig, nullptr, &now[sig]) == 0;
    // Where the interpreter's handler is in place, the script trapped the
    // signal; SIGCHLD's handler always hands on to the interpreter's.
    rb::ProtectAndReport("clearing the session's signal traps", [&] {
        static rb::VALUE clear = 0;
        if (clear == 0) {
            rb::KeepAlive(&clear);
            clear = rb::Evaluate(kClearTraps);
        }
        const ruby::Functions &api = rb::Api();
        rb::VALUE numbers = rb::EmptyArray();
        api.rb_ary_push(numbers, rb::Integer(0));
        api.rb_ary_push(numbers, rb::Integer(SIGCHLD));
        for (int sig = 1; sig < NSIG; ++sig)
            if (known[sig] && !KeptForTheInterpreter(sig) && IsInterpreterHandler(HandlerOf(now[sig])))
                api.rb_ary_push(numbers, rb::Integer(sig));
        rb::VALUE args[] = {numbers, rb::Integer(SIGCHLD)};
        rb::Call(clear, "call", 2, args);
    });
    // Every disposition the session changed comes back to what it was when
    // the session began, unless the host put a handler of its own there
    // since.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!known[sig] || !g_sessionKnown[sig] || KeptForTheInterpreter(sig)) continue;
        void *handler = HandlerOf(now[sig]);
        const bool changed = handler != HandlerOf(g_session[sig]) || now[sig].sa_flags != g_session[sig].sa_flags;
        const bool hosts = handler != reinterpret_cast<void *>(SIG_DFL) &&
                           handler != reinterpret_cast<void *>(SIG_IGN) && !IsInterpreterHandler(handler);
        if (hosts || (!changed && !IsInterpreterHandler(handler))) continue;
        sigaction(sig, &g_session[sig], nullptr);
    }
    KeepChildHandler();
}

void KeepStartMask() {
    if (g_saved) ApplyInterpreterMask();
}

void SaveHostDispositions() {
    if (g_saved) return;
    for (int sig = 1; sig < NSIG; ++sig) g_hostKnown[sig] = sigaction(sig, nullptr, &g_host[sig]) == 0;
    pthread_sigmask(SIG_BLOCK, nullptr, &g_startMask);
    g_saved = true;
}

void RestoreHostDispositions() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (g_hostKnown[sig]) sigaction(sig, &g_host[sig], nullptr);
}

void SettleAfterStart() {
    for (int sig : {SIGSEGV, SIGBUS, SIGCHLD}) sigaction(sig, nullptr, &g_interpreter[sig]);
    // What the interpreter put in place of the host's is the
    // interpreter's: a script's trap installs the same handlers (its
    // SIGCHLD handler, always installed, is its trap handler).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (!g_hostKnown[sig] || sig == SIGSEGV || sig == SIGBUS || sig == SIGVTALRM) continue;
        if (sigaction(sig, nullptr, &now) == 0 && HandlerOf(now) != HandlerOf(g_host[sig]))
            NoteInterpreterHandler(HandlerOf(now));
    }
    NoteTrapHandler();
    // From 3.3 on the interpreter needs no SIGCHLD handler and leaves the
    // host's in place: that one is the host's, run once as such, not also
    // as the interpreter's.
    if (SameDisposition(g_interpreter[SIGCHLD], g_host[SIGCHLD]) &&
        !IsInterpreterHandler(HandlerOf(g_interpreter[SIGCHLD]))) {
        g_interpreter[SIGCHLD] = {};
        g_interpreter[SIGCHLD].sa_handler = SIG_DFL;
        sigemptyset(&g_interpreter[SIGCHLD].sa_mask);
    }
    g_hostChildren[0] = g_host[SIGCHLD];
    g_hostChildCount.store(1, std::memory_order_release);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g_hostKnown[sig] || sig == SIGVTALRM || sig == SIGSEGV || sig == SIGBUS || sig == SIGCHLD) continue;
        sigaction(sig, &g_host[sig], nullptr);
    }
    Install(SIGSEGV, OnFault, SA_ONSTACK);
    Install(SIGBUS, OnFault, SA_ONSTACK);
    Install(SIGCHLD, OnChild, g_host[SIGCHLD].sa_flags & SA_RESTART);
    // This thread (KeepStartMask) and every thread it starts run with the
    // interpreter's mask; the host's other threads keep their own, and its
    // disposition of SIGPIPE.
    NoteThreadBegins();
    rb::ProtectAndReport("watching the interpreter's threads", [] {
        rb::Api().rb_add_event_hook(ThreadEvent, ruby::kEventThreadBegin | ruby::kEventThreadEnd, rb::Nil());
    });
}

void BlockAllOnThisThread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace script::signals
