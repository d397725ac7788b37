// Copies of the DLL in one process, as hosts that give every ghost its own
// copy of the module load them, over the stand-in interpreter: the copies
// agree through the process's named lock and record.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ProgramFolder;
using testing_support::ShioriScript;

using testing_support::kErrorReply;

const char kOneGhost[] = "one process can run one Ruby ghost at a time";

// The stand-in on the DLL search path, and two copies of the module
// without the helper beside them: a load that finds another copy's ghost
// running cannot start a ghost of its own in a helper, and is declined.
// (tests/several_ghosts_windows_test.cpp has copies with their helper.)
class ModuleCopies : public ::testing::Test {
protected:
    ModuleCopies() {
        SetDllDirectoryA((ProgramFolder() + "stand-in").c_str());
        CopyFileA((ProgramFolder() + SHIORI_RUBY_MODULE).c_str(), firstPath_.c_str(), FALSE);
        CopyFileA((ProgramFolder() + SHIORI_RUBY_MODULE).c_str(), copyPath_.c_str(), FALSE);
    }
    ~ModuleCopies() override { SetDllDirectoryA(nullptr); }

    Ghost firstFolder_{"", "first-copy"};
    const std::string firstPath_ = firstFolder_.path() + "shiori-ruby.dll";
    Ghost copyFolder_{"", "copy"};
    const std::string copyPath_ = copyFolder_.path() + "shiori-ruby.dll";
};

TEST_F(ModuleCopies, TheCopyThatStartedTheInterpreterCannotTakeOverALaterCopysGhost) {
    ModuleHost first(firstPath_);
    ModuleHost second(copyPath_);
    const std::string script = ShioriScript("true", "true", "text");
    Ghost a(script, "a"), b(script, "b"), c(script, "c");
    ASSERT_EQ(first.Load(a.path()), 1) << a.Console();
    ASSERT_EQ(first.Unload(), 1);
    ASSERT_EQ(second.Load(b.path()), 1) << b.Console();
    EXPECT_EQ(first.Load(c.path()), 0);
    EXPECT_NE(c.Console().find(kOneGhost), std::string::npos) << c.Console();
    EXPECT_EQ(first.Request("to the first").bytes, kErrorReply);
    EXPECT_EQ(first.Unload(), 0);
    EXPECT_EQ(second.Request("to the second").bytes, "to the second");
    ASSERT_EQ(second.Unload(), 1);
    ASSERT_EQ(first.Load(c.path()), 1) << c.Console();
    EXPECT_EQ(first.Request("to the first").bytes, "to the first");
    EXPECT_EQ(first.Unload(), 1);
}

// Own process: the process's first start.
TEST_F(ModuleCopies, FirstLoadsAtTheSameInstantStartOneInterpreterOwnProcess) {
    ModuleHost hosts[2] = {ModuleHost(firstPath_), ModuleHost(copyPath_)};
    const std::string script = ShioriScript("true", "true", "text");
    Ghost ghosts[2] = {Ghost(script, "one"), Ghost(script, "two")};
    const std::array<int, 2> verdicts = testing_support::LoadAtTheSameInstant(hosts, ghosts);
    ASSERT_EQ(verdicts[0] + verdicts[1], 1);
    const int won = verdicts[0] == 1 ? 0 : 1, lost = 1 - won;
    EXPECT_NE(ghosts[lost].Console().find(kOneGhost), std::string::npos) << ghosts[lost].Console();
    EXPECT_EQ(hosts[won].Unload(), 1);
    EXPECT_EQ(hosts[lost].Load(ghosts[lost].path()), 1) << ghosts[lost].Console();
    EXPECT_EQ(hosts[lost].Request("x").bytes, "x");
    EXPECT_EQ(hosts[lost].Unload(), 1);
}

}  // namespace
