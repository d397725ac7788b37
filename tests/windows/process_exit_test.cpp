// The end of a Windows host's process, against a real interpreter: the
// script's at_exit blocks run and its files are flushed, within a bound,
// without changing the host's exit status or keeping it from exiting.
// Windows ends every other thread, the worker among them, before a DLL's
// own exit handlers run, so the module's runs from the host's C runtime.
// Each case is a host process of its own (tests/process_end/exit_host.cpp,
// a program of msvcrt.dll, as mingw builds it).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/process_end/exit_script.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;

// The host's exit code, or -1 when it did not end within three minutes: a
// host ends in 2 to 4 s under Wine, and took over 30 s once on a machine
// kept busy well beyond its two CPUs; the bound only tells a hang.
long RunHost(const std::vector<std::string> &args) {
    std::string line;
    // Quoted; a backslash before the closing quote is doubled, or it would
    // escape the quote.
    for (const std::string &arg : args)
        line += "\"" + arg + (!arg.empty() && arg.back() == '\\' ? "\\" : "") + "\" ";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -2;
    ::CloseHandle(process.hThread);
    long code = -1;
    if (::WaitForSingleObject(process.hProcess, 180000) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        ::GetExitCodeProcess(process.hProcess, &exitCode);
        code = static_cast<long>(exitCode);
    } else {
        ::TerminateProcess(process.hProcess, 99);
    }
    ::CloseHandle(process.hProcess);
    return code;
}

// The cases of tests/process_end_test.cpp, whose host is started there
// with posix_spawn.
using testing_support::kExitScript;

struct Case {
    const char *name;
    const char *mode;
    std::vector<std::string> requests;
    bool atExitRuns;
    // What the host's own exit handler's unload answered, when it has one:
    // 0 when the module's exit handler ran first (registered after the
    // host's), 1 when the script's unload answered.
    const char *verdict = "";
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WindowsProcessEnd : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsProcessEnd, RunsAtExitBlocksFlushesFilesAndKeepsTheHostsStatus) {
    const Case &c = GetParam();
    Ghost ghost(kExitScript);
    std::vector<std::string> args{testing_support::ProgramFolder() + "shiori-exit-host.exe",
                                  testing_support::ProgramFolder() + SHIORI_RUBY_MODULE, ghost.path(), c.mode};
    args.insert(args.end(), c.requests.begin(), c.requests.end());
    const long code = RunHost(args);
    ASSERT_NE(code, -1) << "the host did not end";
    EXPECT_EQ(code, 3);
    if (c.atExitRuns) {
        EXPECT_EQ(ghost.Read("at_exit.txt"), "ran");
        // On the console, which an unload before the exit has let go.
        EXPECT_NE(ghost.Console().find("said at exit"), std::string::npos) << ghost.Console();
        EXPECT_EQ(ghost.Read("unclosed.txt"), "kept in a buffer");
    } else {
        EXPECT_EQ(ghost.Read("at_exit.txt"), "");
    }
    EXPECT_EQ(ghost.Read("verdict"), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    HostExits, WindowsProcessEnd,
    ::testing::Values(
        Case{"exit_while_loaded", "exit", {"write"}, true},
        Case{"return_from_main", "return", {"write"}, true},
        Case{"exit_after_unload", "unload", {"write"}, true},
        // An at_exit block's own exit does not change the host's status.
        Case{"at_exit_calls_exit", "exit", {"exit_at_exit", "write"}, true},
        Case{"at_exit_raises_interrupt", "exit", {"interrupt_at_exit", "write"}, true},
        // One that never ends does not keep the host from exiting.
        Case{"at_exit_hangs", "exit", {"hang_at_exit", "write"}, true},
        // A call still running: the exit is not held up for it.
        Case{"call_in_progress", "busy", {"write"}, false},
        // A host whose own exit handler unloads: it is answered within the
        // bound, before or after the module's handler.
        Case{"unload_at_exit_before_open", "unload_at_exit_before_open", {"write"}, true, "0"},
        Case{"unload_at_exit_after_load", "unload_at_exit_after_load", {"write"}, true, "1"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
