// Helper processes on POSIX: two pipes and an anonymous memory file made
// close-on-exec, the helper's pipe ends moved to descriptors 3 and 4 of the
// new process and the memory file to 5, every other descriptor closed
// there, so that the helper inherits those and its standard streams alone.
#include "platform/helper_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

extern char **environ;

namespace platform {
namespace {

// Where the helper finds its ends of the pipes.
constexpr int kHelperInput = 3;
constexpr int kHelperOutput = 4;
constexpr int kHelperShared = 5;

constexpr int kPipeBytes = 1 << 20;

int Descriptor(std::intptr_t value) { return static_cast<int>(value); }

void CloseDescriptor(std::intptr_t &fd) {
    if (fd >= 0) ::close(Descriptor(fd));
    fd = -1;
}

// The parent-death signal follows the thread that made the child, not the
// process: a helper started from a host thread that ends later would be
// killed with that thread.  So helpers are started by one thread of the
// module's own, which lives as long as the process and takes no signals.
class Starter {
public:
    // Never destroyed: used up to the process's end.  A process forked
    // from this one has no such thread (and perhaps a lock held by it at
    // the fork): it makes a starter of its own.
    static Starter &Get() {
        static std::mutex made;
        static Starter *starter = nullptr;
        static pid_t owner = 0;
        std::lock_guard<std::mutex> hold(made);
        if (starter == nullptr || owner != ::getpid()) {
            starter = new Starter;
            owner = ::getpid();
        }
        return *starter;
    }

    // Runs `job` on the starting thread and waits for it.
    void Run(const std::function<void()> &job) {
        std::unique_lock<std::mutex> hold(lock_);
        idle_.wait(hold, [this] { return job_ == nullptr; });
        job_ = &job;
        done_ = false;
        wake_.notify_all();
        finished_.wait(hold, [this] { return done_; });
        job_ = nullptr;
        idle_.notify_all();
    }

private:
    Starter() {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([this] { Serve(); }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void Serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return job_ != nullptr && !done_; });
            (*job_)();
            done_ = true;
            finished_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, finished_, idle_;
    const std::function<void()> *job_ = nullptr;
    bool done_ = false;
};

// A pipe whose ends are close-on-exec and numbered above the helper's two,
// so that moving them there in the new process is a real duplication.
bool MakePipe(int ends[2]) {
    int made[2];
    if (::pipe2(made, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        ends[i] = ::fcntl(made[i], F_DUPFD_CLOEXEC, kHelperShared + 1);
        ::close(made[i]);
    }
    if (ends[0] >= 0 && ends[1] >= 0) {
#ifdef F_SETPIPE_SZ
        // Room for a 1 MiB request or reply at once: without it, each
        // crosses in 64 KiB pieces, every piece a wake-up of the other side.
        // Where the system allows less, the pipe keeps its own size.
        ::fcntl(ends[0], F_SETPIPE_SZ, kPipeBytes);
#endif
        return true;
    }
    for (int i = 0; i < 2; ++i)
        if (ends[i] >= 0) ::close(ends[i]);
    return false;
}

// The shared memory's file: anonymous, close-on-exec, numbered above the
// helper's descriptors; -1 when the system has none to give.
int MakeSharedFile() {
#ifdef MFD_CLOEXEC
    const int made = ::memfd_create("shiori-ruby-helper", MFD_CLOEXEC);
    if (made < 0) return -1;
    const int file = ::fcntl(made, F_DUPFD_CLOEXEC, kHelperShared + 1);
    ::close(made);
    if (file >= 0 && ::ftruncate(file, static_cast<off_t>(kSharedAreaBytes)) == 0) return file;
    if (file >= 0) ::close(file);
#endif
    return -1;
}

char *MapShared(int file) {
    void *area = ::mmap(nullptr, kSharedAreaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    return area == MAP_FAILED ? nullptr : static_cast<char *>(area);
}

std::string Reason(const char *what, int error) { return std::string(what) + ": " + std::strerror(error); }

// SIGPIPE for a write to a broken pipe goes to the writing thread: blocked
// there for the write, and taken back if the write raised it.
class NoBrokenPipeSignal {
public:
    NoBrokenPipeSignal() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~NoBrokenPipeSignal() {
        if (raised_ && !wasPending_) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    void Raised() { raised_ = true; }

private:
    sigset_t pipe_, previous_;
    bool wasPending_ = false;
    bool raised_ = false;
};

}  // namespace

namespace {

// The loader names the module as the host named it, which may be relative
// to the working directory of that moment.
std::string FindModuleFile() {
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void *>(&FindModuleFile), &where) == 0 || where.dli_fname == nullptr)
        return std::string();
    if (char *full = ::realpath(where.dli_fname, nullptr)) {
        std::string path(full);
        std::free(full);
        return path;
    }
    return where.dli_fname;
}

// Taken as the module is loaded, before the host can change directory.
const std::string g_moduleFile = FindModuleFile();

}  // namespace

std::string ThisModuleFile() { return g_moduleFile; }

bool IsFile(const std::string &path) {
    struct stat about {};
    return ::stat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode);
}

std::string ProgramBeside(const std::string &file, const std::string &name) {
    const std::size_t slash = file.rfind('/');
    return (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + name;
}

bool StartHelper(const std::string &program, const std::string &argument, HelperLink &helper,
                 std::string &error) {
    int toHelper[2], fromHelper[2];
    if (!MakePipe(toHelper)) {
        error = Reason("no pipe could be made", errno);
        return false;
    }
    if (!MakePipe(fromHelper)) {
        error = Reason("no pipe could be made", errno);
        ::close(toHelper[0]);
        ::close(toHelper[1]);
        return false;
    }
    const std::string starter = std::to_string(::getpid());
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()),
                    const_cast<char *>(starter.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHelper[0], kHelperInput);
    posix_spawn_file_actions_adddup2(&actions, fromHelper[1], kHelperOutput);
    const int shared = MakeSharedFile();
    if (shared >= 0) posix_spawn_file_actions_adddup2(&actions, shared, kHelperShared);
    posix_spawn_file_actions_addclosefrom_np(&actions, (shared >= 0 ? kHelperShared : kHelperOutput) + 1);
    posix_spawnattr_init(&attributes);
    // The helper starts as a program started afresh would: no signal
    // blocked, none ignored, whatever the host and the interpreter set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int failure = 0;
    Starter::Get().Run(
        [&] { failure = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    char *area = shared >= 0 && failure == 0 ? MapShared(shared) : nullptr;
    if (shared >= 0) ::close(shared);
    if (failure != 0) {
        ::close(toHelper[1]);
        ::close(fromHelper[0]);
        error = Reason(("the helper " + program + " could not be started").c_str(), failure);
        return false;
    }
    helper.process = pid;
    helper.output = toHelper[1];
    helper.input = fromHelper[0];
    helper.shared = area;
    helper.sharedBytes = area != nullptr ? kSharedAreaBytes : 0;
    return true;
}

bool AttachToStarter(int argc, char **argv, int first, HelperLink &starter) {
    if (argc != first + 1) return false;
    char *end = nullptr;
    const long starterId = std::strtol(argv[first], &end, 10);
    if (end == argv[first] || *end != '\0' || starterId <= 0) return false;
#ifdef __linux__
    // Ends with the starter; and if the starter ended before this was set,
    // this process has a new parent already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
#endif
    if (::getppid() != static_cast<pid_t>(starterId)) return false;
    if (::fcntl(kHelperInput, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(kHelperOutput, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    starter.process = 0;
    starter.input = kHelperInput;
    starter.output = kHelperOutput;
    // The starter's shared memory, when it gave one.
    struct stat about {};
    if (::fstat(kHelperShared, &about) == 0 && static_cast<std::size_t>(about.st_size) == kSharedAreaBytes) {
        starter.shared = MapShared(kHelperShared);
        starter.sharedBytes = starter.shared != nullptr ? kSharedAreaBytes : 0;
    }
    if (::fcntl(kHelperShared, F_GETFD) >= 0) ::close(kHelperShared);
    return true;
}

bool SendOverLink(const HelperLink &link, const void *data, std::size_t size) {
    NoBrokenPipeSignal quiet;
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(Descriptor(link.output), at, size < SSIZE_MAX ? size : SSIZE_MAX);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) quiet.Raised();
            return false;
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReceiveOverLink(const HelperLink &link, void *data, std::size_t size) {
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::read(Descriptor(link.input), at, size < SSIZE_MAX ? size : SSIZE_MAX);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SpinForInput(const HelperLink &link, unsigned microseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    pollfd input{Descriptor(link.input), POLLIN, 0};
    do {
        if (::poll(&input, 1, 0) > 0) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string EndHelper(HelperLink &helper, bool kill, unsigned graceMs) {
    CloseDescriptor(helper.output);
    CloseDescriptor(helper.input);
    if (helper.shared != nullptr) ::munmap(helper.shared, helper.sharedBytes);
    helper.shared = nullptr;
    helper.sharedBytes = 0;
    if (!helper.Running()) return "had not started";
    const pid_t pid = static_cast<pid_t>(helper.process);
    helper.process = 0;
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    // Another reaper (the host's SIGCHLD handler) may have taken it first.
    if (ended != pid) return "ended";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

}  // namespace platform
