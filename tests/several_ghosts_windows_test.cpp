// Several ghosts at once on Windows: the first copy's ghost in the host's
// process, a further copy's in a helper process (shiori-ruby-helper.exe
// beside the copy) held by a job object.  With the stand-in interpreter,
// which answers each request with the request itself; the ghosts' own
// Ruby is tested on Linux (tests/several_ghosts_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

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
                             bool standIn = true)
        : ghost_(script, "several") {
        Copy(ProgramFolder() + SHIORI_RUBY_MODULE, module());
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

// With a real interpreter, when the build placed one beside the tests
// (ruby\bin\ and ruby\lib\): three ghosts, one in this process and two
// in helpers, none seeing another's global, constant or required file.  The
// interpreter is found on PATH, which the helpers inherit.  In a process of
// its own by nature: the first load of a process fixes its interpreter, and
// the cases above load the stand-in.
TEST(SeveralGhostsWindowsRubyOwnProcess, ThreeGhostsEachAsIfAlone) {
    const std::string bin = ProgramFolder() + "ruby\\bin";
    if (GetFileAttributesA((bin + "\\msvcrt-ruby310.dll").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no real interpreter in " << bin;
    char path[32768] = "";
    GetEnvironmentVariableA("PATH", path, sizeof path);
    SetEnvironmentVariableA("PATH", (bin + ";" + path).c_str());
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

// The host part of the next case: loads two ghosts, writes its helper's
// process id to the file named in the environment, then ends abruptly.
TEST(SeveralGhostsWindows, HostPart) {
    const char *report = std::getenv("SHIORI_SEVERAL_REPORT");
    if (report == nullptr) GTEST_SKIP() << "run by NoHelperOutlivesItsHost";
    GhostWithModule *a = new GhostWithModule, *b = new GhostWithModule;
    ModuleHost *first = new ModuleHost(a->module()), *second = new ModuleHost(b->module());
    if (first->Load(a->ghost().path()) != 1 || second->Load(b->ghost().path()) != 1) ExitProcess(3);
    const std::vector<DWORD> helpers = Helpers();
    if (helpers.size() != 1) ExitProcess(4);
    std::ofstream(report) << helpers[0];
    TerminateProcess(GetCurrentProcess(), 0);
}

TEST(SeveralGhostsWindows, NoHelperOutlivesItsHost) {
    Ghost scratch("", "several-report");
    const std::string report = scratch.path() + "helper.txt";
    SetEnvironmentVariableA("SHIORI_SEVERAL_REPORT", report.c_str());
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=SeveralGhostsWindows.HostPart";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION host{};
    ASSERT_TRUE(CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &host));
    SetEnvironmentVariableA("SHIORI_SEVERAL_REPORT", nullptr);
    WaitForSingleObject(host.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(host.hProcess, &code);
    CloseHandle(host.hThread);
    CloseHandle(host.hProcess);
    ASSERT_EQ(code, 0u);
    DWORD helper = 0;
    std::ifstream(report) >> helper;
    ASSERT_NE(helper, 0u);
    EXPECT_TRUE(GoneWithin(helper, 2000));
}

}  // namespace
