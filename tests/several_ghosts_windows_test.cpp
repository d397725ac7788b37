// Several ghosts at once on Windows: the first copy's ghost in the host's
// process, a further copy's in a helper process (shiori-ruby-helper.exe
// beside the copy) held by a job object.  The cases of SeveralGhostsWindows
// use the stand-in interpreter, which answers each request with the
// request itself; those of SeveralGhostsWindowsRubyOwnProcess the real one.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_host.h"
#include "tests/support/relay_cases.h"
#include "tests/windows/several_ghosts_windows.h"

namespace {

using namespace several_ghosts;
using testing_support::kErrorReply;
using testing_support::ModuleHost;

TEST(SeveralGhostsWindows, ASecondCopysGhostRunsInAHelperThatEndsWithIt) {
    GhostWithModule a, b;
    ModuleHost first(a.module()), second(b.module());
    ASSERT_EQ(first.Load(a.ghost().path()), 1);
    EXPECT_TRUE(Helpers().empty());
    ASSERT_EQ(second.Load(b.ghost().path()), 1) << b.ghost().Console();
    const std::vector<DWORD> helpers = Helpers();
    ASSERT_EQ(helpers.size(), 1u);
    for (const std::string &request : {std::string(), std::string("x"), std::string(1 << 20, 'y')}) {
        EXPECT_TRUE(second.Request(request).bytes == request) << request.size();
        EXPECT_TRUE(first.Request(request).bytes == request) << request.size();
    }
    EXPECT_EQ(second.Unload(), 1);
    EXPECT_TRUE(GoneWithin(helpers[0], 2000));
    EXPECT_EQ(first.Unload(), 1);
}

// A host that opens a copy by a relative path and then changes directory:
// the copy still finds its helper beside its file.
TEST(SeveralGhostsWindows, ACopyOpenedByARelativePathFindsItsHelperAfterTheHostChangesDirectory) {
    GhostWithModule a, b;
    char before[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(b.ghost().path().c_str()));
    ModuleHost first(a.module()), second(".\\shiori-ruby.dll");
    SetCurrentDirectoryA(a.ghost().path().c_str());
    const int loaded = first.Load(a.ghost().path()) + second.Load(b.ghost().path());
    SetCurrentDirectoryA(before);
    ASSERT_EQ(loaded, 2) << b.ghost().Console();
    EXPECT_EQ(second.Request("x").bytes, "x");
    EXPECT_EQ(Helpers().size(), 1u);
    EXPECT_EQ(second.Unload(), 1);
    EXPECT_EQ(first.Unload(), 1);
}

TEST(SeveralGhostsWindows, AHelperThatEndsFailsTheNextCallAndTheNextLoadStartsAnother) {
    GhostWithModule a, b;
    ModuleHost first(a.module()), second(b.module());
    ASSERT_EQ(first.Load(a.ghost().path()), 1);
    ASSERT_EQ(second.Load(b.ghost().path()), 1) << b.ghost().Console();
    const std::vector<DWORD> helpers = Helpers();
    ASSERT_EQ(helpers.size(), 1u);
    HANDLE helper = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, helpers[0]);
    ASSERT_NE(helper, nullptr);
    TerminateProcess(helper, 7);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
    EXPECT_EQ(second.Request("x").bytes, kErrorReply);
    const std::string console = b.ghost().Console();
    EXPECT_NE(console.find("exited with status 7 during a request"), std::string::npos) << console;
    ASSERT_EQ(second.Load(b.ghost().path()), 1);
    EXPECT_EQ(second.Request("x").bytes, "x");
    EXPECT_EQ(second.Unload(), 1);
    EXPECT_EQ(first.Unload(), 1);
}

// The cases of SeveralGhostsWindowsRubyOwnProcess run the real interpreter,
// when the build placed one beside the tests (ruby\bin\ and ruby\lib\).
// Each is in a process of its own by nature: the first load of a process
// fixes its interpreter, and the cases of SeveralGhostsWindows load the
// stand-in.  The interpreter is found on PATH, which the helpers inherit;
// this puts it there and answers its folder, or answers "" without it.
#define SKIP_WITHOUT_REAL_INTERPRETER()                                                           \
    if (PutRealInterpreterOnPath().empty())                                                       \
    GTEST_SKIP() << "no real interpreter in " << ProgramFolder() << "ruby\\bin"

DWORD RequestedPid(ModuleHost &host) { return std::stoul(host.Request("pid").bytes); }

// Ghosts of the real interpreter with their module copies and hosts, loaded
// in order: the first in this process, the others in helpers.
struct RealGhosts {
    std::vector<std::unique_ptr<GhostWithModule>> ghosts;
    std::vector<std::unique_ptr<ModuleHost>> hosts;

    // Adds a ghost of this script from a copy of `moduleFile`, not loaded.
    ModuleHost &Add(const std::string &script, const std::string &moduleFile = SHIORI_RUBY_MODULE) {
        ghosts.push_back(std::make_unique<GhostWithModule>(script, false, moduleFile));
        hosts.push_back(std::make_unique<ModuleHost>(ghosts.back()->module()));
        return *hosts.back();
    }
    int Load(std::size_t i) { return hosts[i]->Load(ghosts[i]->ghost().path()); }
    const Ghost &ghost(std::size_t i) const { return ghosts[i]->ghost(); }
};

// Three ghosts, one in this process and two in helpers, none seeing
// another's global, constant or required file.
TEST(SeveralGhostsWindowsRubyOwnProcess, ThreeGhostsEachAsIfAlone) {
    SKIP_WITHOUT_REAL_INTERPRETER();
    std::vector<std::unique_ptr<GhostWithModule>> ghosts;
    std::vector<std::unique_ptr<ModuleHost>> hosts;
    for (int i = 0; i < 3; ++i) {
        const std::string name(1, static_cast<char>('A' + i));
        ghosts.push_back(std::make_unique<GhostWithModule>(
            testing_support::ShioriScript(
                "true", "true", "text == 'pid' ? Process.pid.to_s : NAME + ' ' + SEEN",
                "SEEN = [$mark, defined?(MARK), $LOADED_FEATURES.grep(/mark_of_/).map { |f| File.basename(f) }].inspect\n"
                "NAME = '" + name + "'\n$mark = NAME\nMARK = NAME\nrequire 'mark_of_" + name + "'\n"),
            false));
        ghosts.back()->ghost().Write("rubylib\\mark_of_" + name + ".rb", "MARKED = true\n");
        hosts.push_back(std::make_unique<ModuleHost>(ghosts.back()->module()));
        ASSERT_EQ(hosts.back()->Load(ghosts.back()->ghost().path()), 1) << i << ghosts.back()->ghost().Console();
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hosts[i]->Request("x").bytes, std::string(1, static_cast<char>('A' + i)) + " [nil, nil, []]") << i;
    const std::vector<DWORD> helpers = Helpers();
    EXPECT_EQ(helpers.size(), 2u);
    EXPECT_EQ(std::stoul(hosts[0]->Request("pid").bytes), GetCurrentProcessId());
    for (int i = 1; i < 3; ++i) EXPECT_NE(std::stoul(hosts[i]->Request("pid").bytes), GetCurrentProcessId()) << i;
    for (int i = 2; i >= 0; --i) EXPECT_EQ(hosts[i]->Unload(), 1) << i;
    for (DWORD helper : helpers) EXPECT_TRUE(GoneWithin(helper, 2000)) << helper;
}

// Three host threads call the three ghosts at once; every reply is the
// reply to its own request.  The modules have no pause, so that the calls
// overlap rather than wait out the pauses in turn.
TEST(SeveralGhostsWindowsRubyOwnProcess, OverlappingCallsFromThreeThreadsEachGetTheirOwnReply) {
    SKIP_WITHOUT_REAL_INTERPRETER();
    RealGhosts three;
    for (int i = 0; i < 3; ++i) {
        three.Add(NamedScript(std::string(1, static_cast<char>('A' + i))), SHIORI_RUBY_NOPAUSE_MODULE);
        ASSERT_EQ(three.Load(i), 1) << i << three.ghost(i).Console();
    }
    const std::vector<std::string> failures = testing_support::FailuresOfOverlappingCalls(
        {three.hosts[0].get(), three.hosts[1].get(), three.hosts[2].get()}, 40);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(Helpers().size(), 2u);
    for (int i = 2; i >= 0; --i) EXPECT_EQ(three.hosts[i]->Unload(), 1) << i;
}

// A ghost in a helper answers every request exactly as the same ghost in
// this process: its own answers of every size, whichever way they cross
// (the pipe or the shared memory), and the module's error replies.
TEST(SeveralGhostsWindowsRubyOwnProcess, ARelayedGhostAnswersAsTheSameGhostInTheHost) {
    SKIP_WITHOUT_REAL_INTERPRETER();
    RealGhosts two;
    ModuleHost &here = two.Add(testing_support::kRelayComparisonScript, SHIORI_RUBY_NOPAUSE_MODULE);
    ModuleHost &relayed = two.Add(testing_support::kRelayComparisonScript, SHIORI_RUBY_NOPAUSE_MODULE);
    ASSERT_EQ(two.Load(0), 1) << two.ghost(0).Console();
    ASSERT_EQ(two.Load(1), 1) << two.ghost(1).Console();
    ASSERT_EQ(Helpers().size(), 1u);
    testing_support::ExpectRelayedRepliesAsInTheHost(here, relayed);
    EXPECT_EQ(relayed.Unload(), 1);
    EXPECT_EQ(here.Unload(), 1);
}

// A helper killed while its ghost is inside a call: that call gets the
// error reply at once, the ghost's console says so, and the copy's next
// load starts a new helper.  The test waits for the file the ghost writes
// inside the call, so the kill falls during it.
TEST(SeveralGhostsWindowsRubyOwnProcess, AHelperKilledDuringACallFailsThatCallAndTheNextLoadStartsAnother) {
    SKIP_WITHOUT_REAL_INTERPRETER();
    RealGhosts two;
    ModuleHost &first = two.Add(NamedScript("A"));
    ModuleHost &second = two.Add(NamedScript("B"));
    ASSERT_EQ(two.Load(0), 1) << two.ghost(0).Console();
    ASSERT_EQ(two.Load(1), 1) << two.ghost(1).Console();
    const DWORD helper = RequestedPid(second);
    ASSERT_NE(helper, GetCurrentProcessId());
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, helper);
    ASSERT_NE(process, nullptr);
    std::future<std::string> slow = std::async(std::launch::async, [&] { return second.Request("slow").bytes; });
    while (!Exists(two.ghost(1).path() + "inside") &&
           slow.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    // Killed in any case, so that a call that came back early does not
    // leave the helper behind.
    const bool killed = TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(Exists(two.ghost(1).path() + "inside")) << "the call came back before the kill";
    // The ghost sleeps for ten minutes: a call still under way a minute
    // after its helper ended waits for an answer that will never come, and
    // cannot be taken back, so the test ends here.
    if (slow.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the call into the killed helper did not return";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    EXPECT_EQ(slow.get(), kErrorReply);
    const std::string console = two.ghost(1).Console();
    EXPECT_NE(console.find("exited with status 9 during a request"), std::string::npos) << console;
    // Until the next load, nothing runs for the copy.
    EXPECT_EQ(second.Request("x").bytes, kErrorReply);
    EXPECT_EQ(first.Request("x").bytes, "A:x");
    ASSERT_EQ(two.Load(1), 1) << two.ghost(1).Console();
    EXPECT_EQ(second.Request("x").bytes, "B:x");
    const DWORD next = RequestedPid(second);
    EXPECT_NE(next, helper);
    EXPECT_NE(next, GetCurrentProcessId());
    EXPECT_EQ(second.Unload(), 1);
    EXPECT_EQ(first.Unload(), 1);
}

// The first ghost (the one in this process) ends while the others go on;
// a new ghost then starts in this process from a fourth copy, and the
// first copy's next ghost runs beside it in a helper.
TEST(SeveralGhostsWindowsRubyOwnProcess, TheFirstGhostEndsWhileTheOthersGoOnAndANewOneStarts) {
    SKIP_WITHOUT_REAL_INTERPRETER();
    RealGhosts ghosts;
    for (const char *name : {"A", "B", "C", "D"}) ghosts.Add(NamedScript(name));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ghosts.Load(i), 1) << i << ghosts.ghost(i).Console();
    ModuleHost &first = *ghosts.hosts[0], &second = *ghosts.hosts[1], &third = *ghosts.hosts[2],
               &fourth = *ghosts.hosts[3];
    EXPECT_EQ(RequestedPid(first), GetCurrentProcessId());
    ASSERT_EQ(first.Unload(), 1);
    EXPECT_EQ(first.Request("x").bytes, kErrorReply);
    EXPECT_EQ(second.Request("x").bytes, "B:x");
    EXPECT_EQ(third.Request("x").bytes, "C:x");
    ASSERT_EQ(ghosts.Load(3), 1) << ghosts.ghost(3).Console();
    EXPECT_EQ(fourth.Request("x").bytes, "D:x");
    EXPECT_EQ(RequestedPid(fourth), GetCurrentProcessId());
    // The first copy's folder now holds another ghost.
    ghosts.ghost(0).Write("shiori.rb", NamedScript("E"));
    ASSERT_EQ(ghosts.Load(0), 1) << ghosts.ghost(0).Console();
    EXPECT_EQ(first.Request("x").bytes, "E:x");
    EXPECT_NE(RequestedPid(first), GetCurrentProcessId());
    EXPECT_EQ(Helpers().size(), 3u);
    EXPECT_EQ(second.Request("y").bytes, "B:y");
    EXPECT_EQ(third.Request("y").bytes, "C:y");
    EXPECT_EQ(fourth.Request("y").bytes, "D:y");
    for (ModuleHost *host : {&first, &fourth, &third, &second}) EXPECT_EQ(host->Unload(), 1);
}

// A host that ends with a helper alive, killed or by exit(), leaves no
// helper two seconds later, also one whose ghost is inside a call then.
TEST(SeveralGhostsWindows, NoHelperOutlivesItsHost) {
    struct Case {
        const char *how;
        bool real;
    } cases[] = {{"killed", false}, {"exit", true}, {"killed", true}, {"killed inside a call", true}};
    const bool haveReal = !PutRealInterpreterOnPath().empty();
    for (const Case &c : cases) {
        if (c.real && !haveReal) continue;
        SCOPED_TRACE(std::string(c.how) + (c.real ? ", real interpreter" : ", stand-in"));
        Ghost scratch("", "several-report");
        const std::string report = scratch.path() + "helper.txt";
        const std::string program = ProgramFolder() + "shiori-several-host.exe";
        std::string command = "\"" + program + "\" \"" + report + "\" \"" + c.how + "\"" + (c.real ? " real" : "");
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION host{};
        ASSERT_TRUE(CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &host));
        // A hang's bound: the host ends in seconds, but took over a minute
        // once on a machine kept busy well beyond its two CPUs.
        const bool ended = WaitForSingleObject(host.hProcess, 180000) == WAIT_OBJECT_0;
        if (!ended) TerminateProcess(host.hProcess, 1);
        DWORD code = 1;
        GetExitCodeProcess(host.hProcess, &code);
        CloseHandle(host.hThread);
        CloseHandle(host.hProcess);
        ASSERT_TRUE(ended) << "the host did not end";
        ASSERT_EQ(code, 0u);
        DWORD helper = 0;
        std::ifstream(report) >> helper;
        ASSERT_NE(helper, 0u);
        EXPECT_TRUE(GoneWithin(helper, 2000));
    }
}

}  // namespace
