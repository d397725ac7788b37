// The interpreter keeps the signals it needs to contain a script, and the
// host keeps its own: each case runs with the host's default dispositions,
// with its own handlers, and (where it means something) with the signal
// ignored.  The host's dispositions before the interpreter's first start
// can only be set in a process that has not started it, so every case runs
// in a child process of its own, forked from this program, which never
// loads the module itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::ChildEnd;
using testing_support::EndedBySignal;
using testing_support::ExitedWith;
using testing_support::Ghost;
using testing_support::InChild;
using testing_support::Report;
using testing_support::ModuleHost;

const std::string kScript = R"(require 'json'
require 'socket'
class Shiori
  def load(dir) = true
  def unload = true
  def deep = (1..1_000_000).reduce(nil) { |a, _| [a] }
  def epipe
    yield
    'wrote'
  rescue Errno::EPIPE => e
    e.class.name
  end
  def request(text)
    case text
    when /\A\x04\x08/n then Marshal.load(text); 'loaded'
    when 'dump' then Marshal.dump(deep); 'dumped'
    when 'json' then JSON.generate(deep, max_nesting: false); 'generated'
    when 'thread_dump' then Thread.new { Marshal.dump(deep) }.value; 'dumped'
    when 'pipe' then epipe { r, w = IO.pipe; r.close; w.write('x') }
    when 'socket' then epipe { a, b = UNIXSocket.pair; b.close; a.write('x' * 100_000) }
    when 'popen' then epipe { IO.popen(['true'], 'w') { |io| sleep 0.2; io.write('x' * 100_000) } }
    when 'thread_pipe' then Thread.new { epipe { r, w = IO.pipe; r.close; w.write('x') } }.value
    when 'system' then system('true').inspect
    when 'backticks' then `echo hi`.chomp + $?.exitstatus.to_s
    when 'spawn' then Process.wait(spawn('sh', '-c', 'exit 7')); $?.exitstatus.to_s
    when 'spawn_later' then pid = spawn('true'); sleep 0.3; Process.wait(pid); $?.success?.to_s
    when 'sleep' then sleep 0.1; 'served'
    when 'thread_backticks' then Thread.new { `echo t`.chomp }.value
    when 'fault' then require 'fiddle'; Fiddle::Pointer.new(16)[0]
    else 'served'
    end
  end
end
)";

enum class Host { Defaults, OwnHandlers, Ignored };

std::string HostName(Host h) {
    switch (h) {
    case Host::Defaults: return "defaults";
    case Host::OwnHandlers: return "own_handlers";
    case Host::Ignored: return "ignored";
    }
    return "";
}

// An address no mapping holds, out of the compiler's sight.
volatile std::uintptr_t g_badAddress = 24;
void Fault() { *reinterpret_cast<volatile int *>(g_badAddress) = 1; }

// The host's own handlers record what they saw.  A fault on a thread that
// set a jump point returns there; any other fault ends the process with
// kHostFaultExit, so the parent can tell the host's handler ran.
constexpr int kHostFaultExit = 77;
thread_local sigjmp_buf *t_faultReturn = nullptr;
std::atomic<void *> g_faultAddress{nullptr};
std::atomic<int> g_faultSignal{0};
std::atomic<int> g_pipeSignals{0};
std::atomic<int> g_childSignals{0};
std::atomic<pid_t> g_lastChild{0};

void HostFault(int sig, siginfo_t *info, void *) {
    g_faultSignal = sig;
    g_faultAddress = info->si_addr;
    if (t_faultReturn != nullptr) siglongjmp(*t_faultReturn, 1);
    _exit(kHostFaultExit);
}
void HostPipe(int) { ++g_pipeSignals; }
void HostChild(int, siginfo_t *info, void *) {
    ++g_childSignals;
    g_lastChild = info->si_pid;
}

void SetHandler(int sig, void (*handler)(int, siginfo_t *, void *)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void SetUpHost(Host host) {
    for (int sig : {SIGSEGV, SIGBUS, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    if (host == Host::OwnHandlers) {
        SetHandler(SIGSEGV, HostFault);
        SetHandler(SIGBUS, HostFault);
        signal(SIGPIPE, HostPipe);
        SetHandler(SIGCHLD, HostChild);
    } else if (host == Host::Ignored) {
        signal(SIGPIPE, SIG_IGN);
        signal(SIGCHLD, SIG_IGN);
    }
}

std::string DeepMarshal() {
    std::string blob = "\x04\x08";
    for (int i = 0; i < 1000000; ++i) blob += "[\x06";
    return blob + "0";
}

template <class Ready>
bool Eventually(Ready ready) {
    for (int i = 0; i < 200; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

class HostSignals : public ::testing::TestWithParam<Host> {};

TEST_P(HostSignals, ScriptGetsWhatPlainRubyGivesAndTheHostKeepsItsOwn) {
    const Host host = GetParam();
    ChildEnd end = InChild([host](Report &r) {
        SetUpHost(host);
        struct sigaction pipeBefore {};
        sigaction(SIGPIPE, nullptr, &pipeBefore);
        Ghost ghost(kScript);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");

        // Recursion in C code overflows the stack: the call fails, the
        // console says why, and the ghost serves on.
        for (const std::string &request : {DeepMarshal(), std::string("dump"), std::string("json"),
                                           std::string("thread_dump")}) {
            const std::string name = request.substr(0, 12);
            r.Equal(module.Request(request).bytes, testing_support::kErrorReply, "deep " + name);
            r.Equal(module.Request("next").bytes, std::string("served"), "after deep " + name);
        }
        const std::string console = ghost.Console();
        r.Check(console.find("stack level too deep") != std::string::npos, "console: " + console);

        // Writes to closed pipes and sockets raise EPIPE in the script.
        for (const char *request : {"pipe", "socket", "popen", "thread_pipe"})
            r.Equal(module.Request(request).bytes, std::string("Errno::EPIPE"), request);
        // The script's child processes.
        r.Equal(module.Request("system").bytes, std::string("true"), "system");
        r.Equal(module.Request("backticks").bytes, std::string("hi0"), "backticks");
        r.Equal(module.Request("spawn").bytes, std::string("7"), "spawn");
        r.Equal(module.Request("spawn_later").bytes, std::string("true"), "spawn_later");
        r.Equal(module.Request("thread_backticks").bytes, std::string("t"), "thread_backticks");

        // The host's SIGPIPE is as it was, for its own threads.
        struct sigaction pipeAfter {};
        sigaction(SIGPIPE, nullptr, &pipeAfter);
        r.Check(pipeAfter.sa_handler == pipeBefore.sa_handler, "SIGPIPE disposition changed");
        if (host != Host::Defaults) {
            int fds[2];
            r.Check(pipe(fds) == 0, "pipe");
            close(fds[0]);
            const int before = g_pipeSignals;
            r.Check(write(fds[1], "x", 1) < 0 && errno == EPIPE, "host write gives EPIPE");
            close(fds[1]);
            if (host == Host::OwnHandlers) r.Equal(g_pipeSignals.load(), before + 1, "host's SIGPIPE handler ran");
        }

        // The host's own children.
        pid_t child = fork();
        if (child == 0) _exit(5);
        if (host == Host::Ignored) {
            // Reaped for the host, as the kernel would have done.
            // Looked at without reaping it here.
            r.Check(Eventually([&] {
                        siginfo_t info{};
                        return waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
                    }),
                    "the host's child was not reaped");
        } else {
            if (host == Host::OwnHandlers)
                r.Check(Eventually([&] { return g_lastChild == child; }), "the host's SIGCHLD handler did not run");
            int status = 0;
            r.Equal(waitpid(child, &status, 0), child, "host waits for its child");
            r.Check(WIFEXITED(status) && WEXITSTATUS(status) == 5, "host's child status");
        }

        // A fault on the host's own thread reaches the host's handler.
        if (host == Host::OwnHandlers) {
            sigjmp_buf back;
            t_faultReturn = &back;
            if (sigsetjmp(back, 1) == 0) Fault();
            r.Equal(g_faultSignal.load(), SIGSEGV, "host's SIGSEGV handler");
            r.Check(g_faultAddress == reinterpret_cast<void *>(24), "the fault's address reached the host");
            const std::string file = ghost.path() + "empty";
            int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
            void *page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            if (sigsetjmp(back, 1) == 0) (void)*static_cast<volatile char *>(page);
            r.Equal(g_faultSignal.load(), SIGBUS, "host's SIGBUS handler");
            munmap(page, 4096);
            close(fd);
            t_faultReturn = nullptr;
        }
        r.Equal(module.Request("last").bytes, std::string("served"), "the ghost serves at the end");
        r.Equal(module.Unload(), 1, "unload");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostSignals,
                         ::testing::Values(Host::Defaults, Host::OwnHandlers, Host::Ignored),
                         [](const auto &info) { return HostName(info.param); });

// Signals that end the host as they did before the interpreter started.
struct Lethal {
    const char *name;
    Host host;
    void (*act)(ModuleHost &);
    int signal;  // the child dies of it, or 0
    int exit;    // else it exits with this status
};

void PrintTo(const Lethal &l, std::ostream *os) { *os << l.name; }

const Lethal kLethal[] = {
    {"host_segv_default", Host::Defaults, [](ModuleHost &) { Fault(); }, SIGSEGV, 0},
    {"host_pipe_default", Host::Defaults,
     [](ModuleHost &) {
         int fds[2];
         if (pipe(fds) == 0) {
             close(fds[0]);
             if (write(fds[1], "x", 1) < 0) _exit(4);
         }
     },
     SIGPIPE, 0},
    // A fault in the script that is not a stack overflow is the host's.
    {"script_fault_default", Host::Defaults, [](ModuleHost &m) { m.Request("fault"); }, SIGSEGV, 0},
    {"script_fault_own_handler", Host::OwnHandlers, [](ModuleHost &m) { m.Request("fault"); }, 0, kHostFaultExit},
};

class LethalSignals : public ::testing::TestWithParam<Lethal> {};

TEST_P(LethalSignals, EndTheHostAsBefore) {
    const Lethal &l = GetParam();
    ChildEnd end = InChild([&l](Report &r) {
        SetUpHost(l.host);
        Ghost ghost(kScript);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        l.act(module);
        r.Check(false, "the host lived on");
    });
    if (l.signal != 0) {
        EXPECT_TRUE(EndedBySignal(end.status, l.signal));
    } else {
        EXPECT_TRUE(ExitedWith(end.status, l.exit));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LethalSignals, ::testing::ValuesIn(kLethal),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The host's signal mask ------------------------------------------------

// A host that blocks signals on its threads and takes them with sigwait
// gets them after load, while the script's threads run, and the script
// still has its children, its thread interruption and its EPIPE.
const std::string kThreadsScript = kScript + R"(
class Shiori
  alias plain_request request
  def request(text)
    return plain_request(text) unless text == 'threads'
    $sleeper = Thread.new { sleep }
    $reader = Thread.new { r, w = IO.pipe; $kept = w; r.read }
    $busy = Thread.new { loop { Thread.pass } }
    'started'
  end
end
)";

struct MaskCase {
    const char *name;
    bool all;  // every signal blocked, as daemons do; else SIGUSR1 and SIGTERM
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }

class HostMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(HostMask, SignalsTheHostBlocksReachItsSigwait) {
    const MaskCase c = GetParam();
    ChildEnd end = InChild([c](Report &r) {
        alarm(60);  // a hang ends the child rather than the test
        sigset_t blocked;
        sigemptyset(&blocked);
        if (c.all) {
            sigfillset(&blocked);
            sigdelset(&blocked, SIGALRM);
        } else {
            sigaddset(&blocked, SIGUSR1);
            sigaddset(&blocked, SIGTERM);
        }
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        // The host's thread takes its signals only once told to: until
        // then no thread of the host wants them, and they stay pending
        // unless a thread of the interpreter takes them.
        std::atomic<int> taken{0};
        std::atomic<bool> go{false};
        std::thread waiter([&] {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sigset_t wanted;
            sigemptyset(&wanted);
            sigaddset(&wanted, SIGUSR1);
            sigaddset(&wanted, SIGTERM);
            for (int sig = 0; sigwait(&wanted, &sig) == 0;) {
                if (sig == SIGTERM) return;
                ++taken;
            }
        });
        Ghost ghost(kThreadsScript);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        r.Equal(module.Request("threads").bytes, std::string("started"), "threads");
        kill(getpid(), SIGUSR1);
        // While the worker is idle, and inside a call.
        r.Equal(module.Request("sleep").bytes, std::string("served"), "a call after the signal");
        go = true;
        r.Check(Eventually([&] { return taken.load() == 1; }), "the host's sigwait got no SIGUSR1");
        // While the script's threads run, and between calls.
        r.Equal(module.Request("system").bytes, std::string("true"), "system");
        r.Equal(module.Request("pipe").bytes, std::string("Errno::EPIPE"), "pipe");
        r.Equal(module.Unload(), 1, "unload");
        r.Check(ghost.Console().find("did not end") == std::string::npos,
                "a thread blocked in a read was not ended: " + ghost.Console());
        kill(getpid(), SIGTERM);
        waiter.join();
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(Masks, HostMask, ::testing::Values(MaskCase{"usr1_term", false}, MaskCase{"all", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A SIGCHLD disposition the host sets after load --------------------------

enum class LaterChild { OwnHandler, Ignored, Default };

struct LaterChildCase {
    const char *name;
    LaterChild disposition;
};

void PrintTo(const LaterChildCase &c, std::ostream *os) { *os << c.name; }

class ChildHandlerAfterLoad : public ::testing::TestWithParam<LaterChildCase> {};

TEST_P(ChildHandlerAfterLoad, ScriptChildrenReturnAndTheHostsHandlerServes) {
    const LaterChildCase c = GetParam();
    ChildEnd end = InChild([c](Report &r) {
        alarm(60);  // a hang ends the child rather than the test
        SetUpHost(Host::Defaults);
        Ghost ghost(kScript);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        r.Equal(module.Request("system").bytes, std::string("true"), "system before");
        if (c.disposition == LaterChild::OwnHandler) SetHandler(SIGCHLD, HostChild);
        else signal(SIGCHLD, c.disposition == LaterChild::Ignored ? SIG_IGN : SIG_DFL);
        r.Equal(module.Request("system").bytes, std::string("true"), "system");
        r.Equal(module.Request("spawn").bytes, std::string("7"), "spawn");
        r.Equal(module.Request("backticks").bytes, std::string("hi0"), "backticks");
        pid_t child = fork();
        if (child == 0) _exit(5);
        if (c.disposition == LaterChild::Ignored) {
            r.Check(Eventually([&] {
                        siginfo_t info{};
                        return waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
                    }),
                    "the host's child was not reaped");
        } else {
            if (c.disposition == LaterChild::OwnHandler)
                r.Check(Eventually([&] { return g_lastChild == child; }), "the host's SIGCHLD handler did not run");
            int status = 0;
            r.Equal(waitpid(child, &status, 0), child, "host waits for its child");
        }
        r.Equal(module.Request("system").bytes, std::string("true"), "system at the end");
        r.Equal(module.Unload(), 1, "unload");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ChildHandlerAfterLoad,
                         ::testing::Values(LaterChildCase{"own_handler", LaterChild::OwnHandler},
                                           LaterChildCase{"ignored", LaterChild::Ignored},
                                           LaterChildCase{"default", LaterChild::Default}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Host handlers of SIGCHLD that hand the signal on -------------------------

// A host's SIGCHLD handler calls the disposition it replaced, as toolkits'
// handlers do: before load that is the host's default, after it the
// module's handler.  Two such handlers; each notes how often it ran in the
// signal at hand (the handlers of one signal run one inside the other) and
// hands on to at most kChainCap levels, so that a chain that never ends
// shows as a count rather than as a stack overflow.
constexpr int kChainCap = 50;
struct ChainedHandler {
    struct sigaction previous {};
    std::atomic<bool> installed{false};
    std::atomic<int> runs{0};
};
ChainedHandler g_chain[2];
std::atomic<int> g_chainTwice{0};    // a handler ran twice in one signal
std::atomic<int> g_chainMissing{0};  // an installed handler did not run in a signal
std::atomic<int> g_chainDeepest{0};
thread_local int t_chainDepth = 0;
thread_local int t_chainRuns[2];

template <int N>
void ChainedChild(int sig, siginfo_t *info, void *context) {
    if (t_chainDepth == 0) t_chainRuns[0] = t_chainRuns[1] = 0;
    ++g_chain[N].runs;
    if (++t_chainRuns[N] > 1) ++g_chainTwice;
    g_lastChild = info->si_pid;
    if (++t_chainDepth > g_chainDeepest) g_chainDeepest = t_chainDepth;
    const struct sigaction &previous = g_chain[N].previous;
    if (t_chainDepth < kChainCap) {
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(sig);
        }
    }
    if (--t_chainDepth == 0)
        for (int i = 0; i < 2; ++i)
            if (g_chain[i].installed && t_chainRuns[i] != 1) ++g_chainMissing;
}

template <int N>
void InstallChained() {
    struct sigaction action {};
    action.sa_sigaction = ChainedChild<N>;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    g_chain[N].installed = true;
    sigaction(SIGCHLD, &action, &g_chain[N].previous);
}

struct ChainCase {
    const char *name;
    bool firstBeforeLoad;   // handler 0 installed before load, else after it
    bool second;            // handler 1 installed after load, after a call
    bool reloaded;          // the ghost unloaded and loaded again after that
};

void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

class ChainedChildHandlers : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainedChildHandlers, EachRunsOncePerSignalAndChildrenAreServed) {
    const ChainCase c = GetParam();
    ChildEnd end = InChild([c](Report &r) {
        alarm(60);  // a hang ends the child rather than the test
        SetUpHost(Host::Defaults);
        if (c.firstBeforeLoad) InstallChained<0>();
        Ghost ghost(kScript);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        r.Equal(module.Request("system").bytes, std::string("true"), "system after load");
        if (!c.firstBeforeLoad) InstallChained<0>();
        if (c.second) {
            r.Equal(module.Request("system").bytes, std::string("true"), "system between the handlers");
            InstallChained<1>();
        }
        if (c.reloaded) {
            r.Equal(module.Unload(), 1, "unload before the reload");
            r.Equal(module.Load(ghost.path()), 1, "reload");
        }
        // The host's child ends while the host's newest handler is in
        // place, and again once every call of the script has put the
        // module's back in front of it.
        auto hostChildEnds = [&](const std::string &when) {
            pid_t child = fork();
            if (child == 0) _exit(5);
            r.Check(Eventually([&] { return g_lastChild == child; }),
                    "the host's SIGCHLD handler did not see its child end " + when);
            int status = 0;
            r.Equal(waitpid(child, &status, 0), child, "the host reaps its child " + when);
            r.Check(WIFEXITED(status) && WEXITSTATUS(status) == 5, "the host's child's status " + when);
        };
        hostChildEnds("before the next call");
        r.Equal(module.Request("system").bytes, std::string("true"), "system");
        r.Equal(module.Request("spawn").bytes, std::string("7"), "spawn");
        r.Equal(module.Request("backticks").bytes, std::string("hi0"), "backticks");
        r.Equal(module.Request("thread_backticks").bytes, std::string("t"), "thread_backticks");
        hostChildEnds("after the calls");
        r.Equal(module.Unload(), 1, "unload");
        r.Equal(g_chainDeepest.load(), c.second ? 2 : 1, "the deepest chain of the host's handlers in one signal");
        r.Equal(g_chainTwice.load(), 0, "signals in which a handler ran more than once");
        r.Equal(g_chainMissing.load(), 0, "signals in which an installed handler did not run");
        for (int i = 0; i < (c.second ? 2 : 1); ++i)
            r.Check(g_chain[i].runs >= 2, "handler " + std::to_string(i) + " ran " +
                                              std::to_string(g_chain[i].runs.load()) + " times");
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "child status " << end.status << (WIFSIGNALED(end.status) ? " (a signal)" : "");
    EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(Orders, ChainedChildHandlers,
                         ::testing::Values(ChainCase{"before_load", true, false, false},
                                           ChainCase{"after_load", false, false, false},
                                           ChainCase{"before_and_after_load", true, true, false},
                                           ChainCase{"twice_after_load", false, true, false},
                                           ChainCase{"before_load_reloaded", true, false, true},
                                           ChainCase{"before_and_after_load_reloaded", true, true, true},
                                           ChainCase{"after_load_reloaded", false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What a session's traps leave behind ------------------------------------

// A ghost that traps every signal it can, in every way; its trap blocks
// write a file, so that one that runs after its session shows.
const std::string kTrapAll = R"(class Shiori
  def load(dir)
    @dir = dir
    mark = ->(what) { File.write(dir + 'trap_ran', what, mode: 'a') }
    ways = [proc { mark.('block') }, 'IGNORE', 'DEFAULT', 'SYSTEM_DEFAULT', 'EXIT', proc { mark.('block2') }]
    Signal.list.each_value.with_index do |number, i|
      trap(number, ways[i % ways.size])
    rescue ArgumentError, SystemCallError  # reserved, or not to be caught
    end
    trap('INT') { mark.('INT') }
    trap('USR1') { mark.('USR1') }
    trap('TERM') { mark.('TERM') }
    trap('CHLD') { mark.('CHLD') }
    trap('EXIT') { mark.('EXIT') }
    true
  end
  def unload = true
  def request(text) = system('true').inspect
end
)";

const std::string kPlainGhost = R"(class Shiori
  def load(dir) = true
  def unload = true
  def request(text)
    return [Signal.trap('USR2', 'DEFAULT'), Signal.trap('EXIT', 'DEFAULT')].inspect if text == 'trap?'
    system('true').inspect
  end
end
)";

std::atomic<int> g_usr1{0};
void HostUsr1(int) { ++g_usr1; }

std::atomic<int> g_otherHostSignals{0};
void HostOther(int) { ++g_otherHostSignals; }

// The host keeps the defaults of most signals, or has handlers of its own
// on every signal the interpreter would take by default and ignores
// SIGCHLD and SIGPIPE.
class SessionSignals : public ::testing::TestWithParam<bool> {};

TEST_P(SessionSignals, TheEndOfASessionGivesTheHostItsDispositionsBack) {
    const bool ownHandlers = GetParam();
    ChildEnd end = InChild([ownHandlers](Report &r) {
        alarm(60);
        SetUpHost(ownHandlers ? Host::Ignored : Host::Defaults);
        signal(SIGUSR1, HostUsr1);
        signal(SIGHUP, SIG_IGN);
        if (ownHandlers)
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR2}) signal(sig, HostOther);
        struct sigaction before[NSIG] = {};
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, nullptr, &before[sig]);
        Ghost trapper(kTrapAll);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(trapper.path()), 1, "load");
        r.Equal(module.Request("x").bytes, std::string("true"), "system in the trapping ghost");
        r.Equal(module.Unload(), 1, "unload");
        // What its own traps did in its own session.
        const std::string ranInSession = trapper.Read("trap_ran");
        // Every disposition is the host's again, but those the module keeps
        // for the interpreter.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGSEGV || sig == SIGBUS || sig == SIGCHLD || sig == SIGVTALRM) continue;
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            r.Check(now.sa_handler == before[sig].sa_handler, "signal " + std::to_string(sig) + " is not the host's");
        }
        // The host's signals reach it; the trap blocks do not run.
        raise(SIGUSR1);
        r.Equal(g_usr1.load(), 1, "the host's SIGUSR1 handler");
        raise(SIGHUP);
        Ghost next(kPlainGhost);
        r.Equal(module.Load(next.path()), 1, "the next ghost loads");
        r.Equal(module.Request("x").bytes, std::string("true"), "system in the next ghost");  // SIGCHLD
        // What the interpreter had for USR2 is the host's default, not a block.
        r.Equal(module.Request("trap?").bytes, std::string(ownHandlers ? "[nil, nil]" : "[\"SYSTEM_DEFAULT\", nil]"),
                "the next ghost's USR2 and EXIT traps");
        raise(SIGUSR1);
        r.Equal(g_usr1.load(), 2, "the host's SIGUSR1 handler in the next session");
        r.Equal(module.Unload(), 1, "unload the next ghost");
        r.Equal(trapper.Read("trap_ran"), ranInSession, "a trap block of the first ghost ran after its session");
        // SIGTERM ends the host as it did before the module, or reaches
        // its handler (once the checks above are all reported).
        if (!r.text().empty()) return;
        raise(SIGTERM);
        r.Check(ownHandlers, "SIGTERM did not end the host");
        r.Equal(g_otherHostSignals.load(), 1, "the host's SIGTERM handler");
    });
    if (ownHandlers) {
        EXPECT_TRUE(ExitedWith(end.status, 0));
        EXPECT_EQ(end.report, "");
    } else {
        EXPECT_TRUE(EndedBySignal(end.status, SIGTERM))
            << "child status " << end.status << "; " << end.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, SessionSignals, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "own_handlers_children_ignored" : "defaults"); });

// A script that trapped a signal and then failed to start: the session it
// did not get ends all the same, and gives the host its handler back.
TEST(FailedStartSignals, TheHostGetsItsDispositionsBack) {
    ChildEnd end = InChild([](Report &r) {
        alarm(60);
        SetUpHost(Host::Defaults);
        signal(SIGUSR1, HostUsr1);
        Ghost broken("trap('USR1') { File.write(File.join(__dir__, 'trap_ran'), 'USR1') }\nraise 'broken'\n");
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(broken.path()), 0, "load");
        r.Equal(module.Unload(), 1, "unload");
        struct sigaction now {};
        sigaction(SIGUSR1, nullptr, &now);
        r.Check(now.sa_handler == HostUsr1, "SIGUSR1 is not the host's");
        raise(SIGUSR1);
        r.Equal(g_usr1.load(), 1, "the host's SIGUSR1 handler");
        Ghost next(kPlainGhost);
        r.Equal(module.Load(next.path()), 1, "the next ghost loads");
        r.Equal(module.Request("x").bytes, std::string("true"), "the next ghost serves");
        r.Equal(module.Unload(), 1, "unload the next ghost");
        r.Equal(broken.Read("trap_ran"), std::string(), "the broken ghost's trap block ran");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

}  // namespace
