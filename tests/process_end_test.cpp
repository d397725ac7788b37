// The end of the host's process: the script's at_exit blocks run and its
// files are flushed, within a bound, without changing the host's exit
// status or keeping it from exiting.  Each case is a host process of its
// own that exits.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/process_end/exit_script.h"
#include "tests/support/child_process.h"
#include "tests/support/module_host.h"

extern char **environ;

namespace {

using testing_support::Ghost;
using testing_support::ExitedWith;

// The host's wait status, or -1 when it did not end within a minute.
int RunHost(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -2;
    return testing_support::WaitForChild(pid);
}

using testing_support::kExitScript;

struct Case {
    const char *name;
    const char *mode;
    std::vector<std::string> requests;
    bool atExitRuns;
    // The ghost has no pause: the worker spins for its next message after
    // each reply, and the exit's message arrives while it spins.
    bool noPause = false;
    // What the host's own exit handler wrote, when the mode has one.
    const char *verdict = nullptr;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ProcessEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessEnd, RunsAtExitBlocksFlushesFilesAndKeepsTheHostsStatus) {
    const Case &c = GetParam();
    Ghost ghost(c.noPause ? std::string("class Shiori\n  PAUSE_MS = 0\nend\n") + kExitScript : std::string(kExitScript));
    std::vector<std::string> args{SHIORI_EXIT_HOST, SHIORI_RUBY_MODULE, ghost.path(), c.mode};
    args.insert(args.end(), c.requests.begin(), c.requests.end());
    const int status = RunHost(args);
    ASSERT_TRUE(status >= 0) << "the host did not end";
    EXPECT_TRUE(ExitedWith(status, 3));
    if (c.verdict != nullptr) {
        EXPECT_EQ(ghost.Read("verdict"), c.verdict);
    }
    if (c.atExitRuns) {
        EXPECT_EQ(ghost.Read("at_exit.txt"), "ran");
        // On the console, which an unload before the exit has let go.
        EXPECT_NE(ghost.Console().find("said at exit"), std::string::npos) << ghost.Console();
        EXPECT_EQ(ghost.Read("unclosed.txt"), "kept in a buffer");
    } else {
        EXPECT_EQ(ghost.Read("at_exit.txt"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostExits, ProcessEnd,
    ::testing::Values(
        Case{"exit_while_loaded", "exit", {"write"}, true},
        Case{"exit_while_the_worker_spins", "exit", {"write"}, true, true},
        Case{"return_from_main", "return", {"write"}, true},
        Case{"exit_after_unload", "unload", {"write"}, true},
        // An at_exit block's own exit does not change the host's status.
        Case{"at_exit_calls_exit", "exit", {"exit_at_exit", "write"}, true},
        Case{"at_exit_raises_interrupt", "exit", {"interrupt_at_exit", "write"}, true},
        // One that never ends does not keep the host from exiting.
        Case{"at_exit_hangs", "exit", {"hang_at_exit", "write"}, true},
        // A call still running: the exit is not held up for it.
        Case{"call_in_progress", "busy", {"write"}, false},
        // Another thread's calls during the exit answer at once once the
        // worker is parked: the host's own exit handler can wait for that
        // thread.  (Whether the exit found a call in progress, and so left
        // the at_exit blocks alone, is a matter of timing: none is set.)
        Case{"calls_from_another_thread", "calling", {}, false, true, "joined"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
