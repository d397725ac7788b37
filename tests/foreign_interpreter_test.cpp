// A process that already runs a Ruby interpreter: one started by another
// copy of the module (hosts that give every ghost its own copy of the
// module file), or a foreign one (a host written in Ruby).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <ruby.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#ifndef _WIN32
#include "tests/support/child_process.h"
#endif
#include "tests/support/module_host.h"

namespace {

#ifndef _WIN32
using testing_support::ChildEnd;
using testing_support::ExitedWith;
using testing_support::InChild;
using testing_support::Report;
#endif
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kErrorReply;
using testing_support::ThreadCount;

// Answers with the name its ghost was given at the top level.
std::string NamedScript(const std::string &name) {
    return ShioriScript("true", "true", "NAME", "NAME = '" + name + "'\nputs NAME");
}

// A copy of the module file of its own, as a ghost directory would carry,
// without the helper program beside it: a load that finds another copy's
// ghost running cannot start a ghost of its own in a helper, and is
// declined.  (tests/several_ghosts_test.cpp has copies with their helper.)
class ModuleCopy {
public:
    ModuleCopy() : path_(dir_.path() + "copy-of-shiori-ruby.so") {
        std::filesystem::copy_file(SHIORI_RUBY_MODULE, path_);
#ifdef _WIN32
        // The copy carries no Ruby beside it: the one placed beside the
        // tests is found on the DLL search path.
        static const bool onPath = [] {
            const std::string bin = testing_support::ProgramFolder() + "ruby\\bin";
            char old[32768] = "";
            GetEnvironmentVariableA("PATH", old, sizeof old);
            return SetEnvironmentVariableA("PATH", (bin + ";" + old).c_str()) != 0;
        }();
        (void)onPath;
#endif
    }
    const std::string &path() const { return path_; }

private:
    Ghost dir_;
    std::string path_;
};

// The copy that meets the interpreter: it starts nothing, answers failure,
// and its ghost's console says why in one line.
void ExpectDeclined(ModuleHost &module, const std::string &reason) {
    Ghost ghost(NamedScript("declined"));
    std::size_t threads = ThreadCount();
    EXPECT_EQ(module.Load(ghost.path()), 0);
    EXPECT_EQ(module.Request("x").bytes, kErrorReply);
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_EQ(ThreadCount(), threads);
    const std::string console = ghost.Console();
    EXPECT_NE(console.find(reason), std::string::npos) << console;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
}

const char kOneGhost[] = "one process can run one Ruby ghost at a time";

TEST(ModuleCopies, SecondCopyDeclinesWhileTheFirstCopysGhostRuns) {
    ModuleCopy copy;
    ModuleHost first(SHIORI_RUBY_MODULE);
    ModuleHost second(copy.path());
    Ghost ghost(NamedScript("first"));
    ASSERT_EQ(first.Load(ghost.path()), 1);
    ExpectDeclined(second, kOneGhost);
    // The first copy's ghost was not disturbed.
    EXPECT_EQ(first.Request("x").bytes, "first");
    EXPECT_EQ(first.Unload(), 1);
}

TEST(ModuleCopies, NextCopyRunsItsGhostOnceTheFirstWasUnloadedAndClosed) {
    // The native thread that runs the calls.
    const std::string worker = ShioriScript("true", "true", "Thread.current.native_thread_id.to_s");
    std::string firstWorker;
    {
        ModuleHost first(SHIORI_RUBY_MODULE);
        Ghost ghost(worker);
        ASSERT_EQ(first.Load(ghost.path()), 1);
        firstWorker = first.Request("x").bytes;
        ASSERT_EQ(first.Unload(), 1);
    }
    ModuleCopy copy;
    ModuleHost second(copy.path());
    Ghost ghost(NamedScript("second"));
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(second.Load(ghost.path()), 1) << session;
        EXPECT_EQ(second.Request("x").bytes, "second") << session;
        EXPECT_EQ(ghost.Console(), "second\n") << session;
        // While it runs, a third copy meets a ghost that runs.
        ModuleCopy third;
        ModuleHost other(third.path());
        ExpectDeclined(other, kOneGhost);
        EXPECT_EQ(second.Request("x").bytes, "second") << session;
        ASSERT_EQ(second.Unload(), 1) << session;
        EXPECT_EQ(second.Request("x").bytes, kErrorReply) << session;
    }
    // The second copy's ghosts run on the first copy's worker.
    Ghost other(worker);
    ASSERT_EQ(second.Load(other.path()), 1);
    EXPECT_EQ(second.Request("x").bytes, firstWorker);
    ASSERT_EQ(second.Unload(), 1);
}

// A copy whose ghost ended, while a later copy's ghost runs on its worker:
// its own next load is declined like any other copy's, and its calls do
// not reach the other copy's ghost.  Once that ghost ends, it starts its own.
TEST(ModuleCopies, TheCopyThatStartedTheInterpreterCannotTakeOverALaterCopysGhost) {
    ModuleCopy firstCopy;
    ModuleHost first(firstCopy.path());
    ModuleCopy copy;
    ModuleHost second(copy.path());
    Ghost a(NamedScript("A")), b(NamedScript("B")), c(NamedScript("C"));
    ASSERT_EQ(first.Load(a.path()), 1);
    ASSERT_EQ(first.Unload(), 1);
    ASSERT_EQ(second.Load(b.path()), 1);
    EXPECT_EQ(first.Load(c.path()), 0);
    EXPECT_NE(c.Console().find(kOneGhost), std::string::npos) << c.Console();
    EXPECT_EQ(first.Request("x").bytes, kErrorReply);
    EXPECT_EQ(first.Unload(), 0);
    // B's host saw nothing of it.
    EXPECT_EQ(second.Request("x").bytes, "B");
    EXPECT_EQ(b.Console(), "B\n");
    ASSERT_EQ(second.Unload(), 1);
    ASSERT_EQ(first.Load(c.path()), 1);
    EXPECT_EQ(first.Request("x").bytes, "C");
    EXPECT_EQ(second.Request("x").bytes, kErrorReply);
    EXPECT_EQ(first.Unload(), 1);
}

// The cases below start the process's interpreter: each in a process of its
// own, and the repeated one in child processes of its own.

#ifndef _WIN32
// Two copies' first loads at the same instant start one interpreter: one
// ghost runs, the other load is declined, and it runs once the first ended.
// Each run in a forked child (tests/module_copies_windows_test.cpp has the
// Windows case).
TEST(ModuleCopiesOwnProcess, FirstLoadsAtTheSameInstantStartOneInterpreter) {
    for (int run = 0; run < 8; ++run) {
        ChildEnd end = InChild([](Report &r) {
            ModuleCopy firstCopy, copy;
            ModuleHost hosts[2] = {ModuleHost(firstCopy.path()), ModuleHost(copy.path())};
            Ghost ghosts[2] = {Ghost(NamedScript("one")), Ghost(NamedScript("two"))};
            const std::array<int, 2> verdicts = testing_support::LoadAtTheSameInstant(hosts, ghosts);
            r.Equal(verdicts[0] + verdicts[1], 1, "loads that answered 1");
            const int won = verdicts[0] == 1 ? 0 : 1, lost = 1 - won;
            r.Equal(hosts[won].Request("x").bytes, std::string(won == 0 ? "one" : "two"), "the ghost that runs");
            r.Check(ghosts[lost].Console().find(kOneGhost) != std::string::npos,
                    "the declined console: " + ghosts[lost].Console());
            r.Equal(hosts[won].Unload(), 1, "unload of the ghost that ran");
            r.Equal(hosts[lost].Load(ghosts[lost].path()), 1, "the other's load once it ended");
            r.Equal(hosts[lost].Request("x").bytes, std::string(lost == 0 ? "one" : "two"), "its reply");
            r.Equal(hosts[lost].Unload(), 1, "its unload");
        });
        ASSERT_TRUE(ExitedWith(end.status, 0)) << "run " << run;
        ASSERT_EQ(end.report, "") << "run " << run;
    }
}
#endif

// A copy's load while another copy's first start is under way waits for it
// (then the first ghost runs, and the load is declined as for any running
// ghost); once that ghost ended, the copy starts its own.
TEST(ModuleCopiesOwnProcess, ALoadDuringAnotherCopysFirstStartWaitsForIt) {
    ModuleCopy copy;
    ModuleHost first(SHIORI_RUBY_MODULE);
    ModuleHost second(copy.path());
    Ghost slow(ShioriScript("true", "true", "'slow'", "puts 'starting'\n$stdout.flush\nsleep 1"));
    Ghost other(NamedScript("other"));
    int firstVerdict = -1;
    std::thread starting([&] { firstVerdict = first.Load(slow.path()); });
    // The set-up has opened the console and runs the script's top level.
    while (slow.Console().find("starting") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(second.Load(other.path()), 0);
    starting.join();
    EXPECT_EQ(firstVerdict, 1);
    EXPECT_NE(other.Console().find(kOneGhost), std::string::npos) << other.Console();
    EXPECT_EQ(first.Request("x").bytes, "slow");
    ASSERT_EQ(first.Unload(), 1);
    ASSERT_EQ(second.Load(other.path()), 1) << other.Console();
    EXPECT_EQ(second.Request("x").bytes, "other");
    EXPECT_EQ(second.Unload(), 1);
}

// The environment is the script's to change: a ghost that empties it
// leaves the copies able to find each other.
TEST(ModuleCopiesOwnProcess, AScriptThatEmptiesTheEnvironmentLeavesTheNextCopyItsGhost) {
    ModuleCopy copy;
    ModuleHost first(SHIORI_RUBY_MODULE);
    ModuleHost second(copy.path());
    Ghost emptying(ShioriScript("ENV.clear; true", "true", "ENV.size.to_s"));
    ASSERT_EQ(first.Load(emptying.path()), 1);
    EXPECT_EQ(first.Request("x").bytes, "0");
    ASSERT_EQ(first.Unload(), 1);
    Ghost next(NamedScript("next"));
    ASSERT_EQ(second.Load(next.path()), 1) << next.Console();
    EXPECT_EQ(second.Request("x").bytes, "next");
    EXPECT_EQ(second.Unload(), 1);
}

#ifndef _WIN32
// Not on Windows: the test program links no interpreter there; the binding's
// tests cover an interpreter set up by another (tests/windows/binding_test.cpp).
// Own process: the host starts its interpreter before any module does.
TEST(ForeignInterpreterOwnProcess, HostThatRunsItsOwnInterpreter) {
    RUBY_INIT_STACK;
    ASSERT_EQ(ruby_setup(), 0);
    ModuleHost module(SHIORI_RUBY_MODULE);
    ExpectDeclined(module, "already runs a Ruby interpreter that this module did not start");
    // The host's interpreter still works on the host's own thread.
    int state = 0;
    VALUE sum = rb_eval_string_protect("20 + 22", &state);
    ASSERT_EQ(state, 0);
    EXPECT_EQ(NUM2INT(sum), 42);
}
#endif

}  // namespace
