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

namespace {

using testing_support::Ghost;
using testing_support::kErrorReply;
using testing_support::ModuleHost;
using testing_support::ProgramFolder;

void Copy(const std::string &from, const std::string &to) {
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " -> " << to;
}

// A ghost folder with a copy of the module, the stand-in interpreter (or
// none, for the interpreter on the search path) and the helper beside it,
// as a ghost of its own would carry them.
class GhostWithModule {
public:
    explicit GhostWithModule(const std::string &script = testing_support::ShioriScript("true", "true", "text"),
                             bool standIn = true, const std::string &moduleFile = SHIORI_RUBY_MODULE)
        : ghost_(script, "several") {
        Copy(ProgramFolder() + moduleFile, module());
        if (standIn) Copy(ProgramFolder() + "stand-in\\msvcrt-ruby310.dll", ghost_.path() + "msvcrt-ruby310.dll");
        Copy(ProgramFolder() + "shiori-ruby-helper.exe", ghost_.path() + "shiori-ruby-helper.exe");
    }
    std::string module() const { return ghost_.path() + "shiori-ruby.dll"; }
    const Ghost &ghost() const { return ghost_; }

private:
    Ghost ghost_;
};

// The helper processes this process started.
std::vector<DWORD> Helpers() {
    std::vector<DWORD> helpers;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiA(entry.szExeFile, "shiori-ruby-helper.exe") == 0)
            helpers.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return helpers;
}

bool GoneWithin(DWORD pid, DWORD milliseconds) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    const bool gone = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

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

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The cases of SeveralGhostsWindowsRubyOwnProcess run the real interpreter,
// when the build placed one beside the tests (ruby\bin\ and ruby\lib\).
// Each is in a process of its own by nature: the first load of a process
// fixes its interpreter, and the cases of SeveralGhostsWindows load the
// stand-in.  The interpreter is found on PATH, which the helpers inherit;
// this puts it there and answers its folder, or answers "" without it.
std::string PutRealInterpreterOnPath() {
    const std::string bin = ProgramFolder() + "ruby\\bin";
    if (testing_support::RealInterpreterDll().empty()) return "";
    char path[32768] = "";
    GetEnvironmentVariableA("PATH", path, sizeof path);
    SetEnvironmentVariableA("PATH", (bin + ";" + path).c_str());
    return bin;
}

#define SKIP_WITHOUT_REAL_INTERPRETER()                                                           \
    if (PutRealInterpreterOnPath().empty())                                                       \
    GTEST_SKIP() << "no real interpreter in " << ProgramFolder() << "ruby\\bin"

// A ghost that answers "NAME:" and the request, "pid" with the process it
// runs in, and "slow" by writing the file `inside` in its folder and then
// sleeping inside the call.
std::string NamedScript(const std::string &name) {
    return testing_support::ShioriScript(
        "true", "true",
        "case text when 'pid' then Process.pid.to_s "
        "when 'slow' then File.write(File.join(__dir__, 'inside'), ''); sleep 600 "
        "else NAME + ':' + text end",
        "NAME = '" + name + "'\n");
}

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

// The host part of the next case: loads two ghosts (of the real
// interpreter when SHIORI_SEVERAL_REAL is set, with the second inside a
// call when SHIORI_SEVERAL_HOW is "killed inside a call"), writes its
// helper's process id to the file named in SHIORI_SEVERAL_REPORT, then
// ends: killed, or by exit().
TEST(SeveralGhostsWindows, HostPart) {
    // Copied: a load may change the environment, which ends what getenv gave.
    const char *reportSet = std::getenv("SHIORI_SEVERAL_REPORT");
    if (reportSet == nullptr) GTEST_SKIP() << "run by NoHelperOutlivesItsHost";
    const std::string report = reportSet;
    const char *howSet = std::getenv("SHIORI_SEVERAL_HOW");
    const std::string how = howSet != nullptr ? howSet : "killed";
    const bool real = std::getenv("SHIORI_SEVERAL_REAL") != nullptr;
    GhostWithModule *a = new GhostWithModule(NamedScript("A"), !real);
    GhostWithModule *b = new GhostWithModule(NamedScript("B"), !real);
    ModuleHost *first = new ModuleHost(a->module()), *second = new ModuleHost(b->module());
    if (first->Load(a->ghost().path()) != 1 || second->Load(b->ghost().path()) != 1) ExitProcess(3);
    const std::vector<DWORD> helpers = Helpers();
    if (helpers.size() != 1) ExitProcess(4);
    if (how == "killed inside a call") {
        std::thread([second] { second->Request("slow"); }).detach();
        while (!Exists(b->ghost().path() + "inside")) Sleep(5);
    }
    std::ofstream(report) << helpers[0];
    if (how == "exit") std::exit(0);
    TerminateProcess(GetCurrentProcess(), 0);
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
        SetEnvironmentVariableA("SHIORI_SEVERAL_REPORT", report.c_str());
        SetEnvironmentVariableA("SHIORI_SEVERAL_HOW", c.how);
        SetEnvironmentVariableA("SHIORI_SEVERAL_REAL", c.real ? "1" : nullptr);
        char self[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string command = std::string("\"") + self + "\" --gtest_filter=SeveralGhostsWindows.HostPart";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION host{};
        ASSERT_TRUE(CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &host));
        for (const char *name : {"SHIORI_SEVERAL_REPORT", "SHIORI_SEVERAL_HOW", "SHIORI_SEVERAL_REAL"})
            SetEnvironmentVariableA(name, nullptr);
        const bool ended = WaitForSingleObject(host.hProcess, 60000) == WAIT_OBJECT_0;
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
