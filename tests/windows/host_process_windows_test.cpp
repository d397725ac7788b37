// What a ghost may do to its host's process on Windows, and what the host's
// environment may not do to a ghost, against the real interpreter: a ghost
// that sets its program name leaves the host alive and serving, and the
// host's RUBYLIB does not reach the ghost's load path.  The POSIX cases,
// which run in forked children, are in tests/host_process_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/module_host.h"
#include "tests/support/program_name_script.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kProgramNameScript;

TEST(ProgramName, SettingItLeavesTheHostAliveAndTheGhostServing) {
    Ghost ghost(kProgramNameScript);
    ModuleHost module(SHIORI_RUBY_MODULE);
    ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
    const std::string huge(20, 'n');
    const struct {
        const char *request;
        std::string name;  // what $0 reads afterwards
    } cases[] = {{"short", "my ghost"}, {"proctitle", "my ghost"}, {"huge", huge}, {"thread_loop", huge}};
    for (const auto &c : cases) {
        for (int round = 0; round < 3; ++round) EXPECT_EQ(module.Request(c.request).bytes, c.name) << c.request;
        EXPECT_EQ(module.Request("x").bytes, c.name) << "a plain call after " << c.request;
    }
    EXPECT_EQ(module.Unload(), 1);
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("short").bytes, "my ghost");
    EXPECT_EQ(module.Unload(), 1);
}

// In a process of its own by nature: the environment counts only at the
// interpreter's first start.
TEST(HostEnvironment, OwnProcessRubylibDoesNotReachTheGhost) {
    Ghost foreign("", "foreign");
    foreign.Write("json.rb", "FOREIGN_JSON = true\n");
    Ghost ghost(ShioriScript("true", "true", R"(
    require 'json'
    [defined?(FOREIGN_JSON).inspect, defined?(JSON.generate).inspect].join(' '))"));
    const std::string lib = foreign.path() + ";" + foreign.path() + "lib";
    ASSERT_NE(SetEnvironmentVariableA("RUBYLIB", lib.c_str()), 0);
    ModuleHost module(SHIORI_RUBY_MODULE);
    ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
    EXPECT_EQ(module.Request("x").bytes, "nil \"method\"");
    EXPECT_EQ(module.Unload(), 1);
    char kept[4096] = "";
    GetEnvironmentVariableA("RUBYLIB", kept, sizeof kept);
    EXPECT_EQ(std::string(kept), lib) << "the host's environment";
}

}  // namespace
