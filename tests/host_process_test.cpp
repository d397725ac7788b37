// The host's process stays the host's: what a script does with its program
// name, an unload from the host's own exit handler, a base directory whose
// length counts its terminating NUL, and the host's RUBYLIB.  Cases that
// exit, or that set the environment before the interpreter's first start,
// run in a child process of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::Block;
using testing_support::ChildEnd;
using testing_support::Ghost;
using testing_support::InChild;
using testing_support::ModuleHost;
using testing_support::Report;
using testing_support::ShioriScript;

// ---- The program name ------------------------------------------------------

// Each request names a way of setting the program name; the reply is what
// $0 reads afterwards, cut to its first 20 bytes.
const std::string kProgramName = ShioriScript("true", "true", R"(
    case text
    when 'short' then $0 = 'my ghost'
    when 'proctitle' then Process.setproctitle('my ghost title')
    when 'huge' then $0 = 'n' * (1 << 20)
    when 'thread_loop'
      Thread.new { 2000.times { |i| Process.setproctitle("title #{i}") } }.join
    when 'thread_loop_left'
      $titler = Thread.new { loop { Process.setproctitle('left running') } }
      sleep 0.05
    end
    $0.to_s[0, 20])");

TEST(ProgramName, SettingItLeavesTheHostAliveAndTheGhostServing) {
    ChildEnd end = InChild([](Report &r) {
        Ghost ghost(kProgramName);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        for (const char *how : {"short", "proctitle", "huge", "thread_loop", "thread_loop_left"}) {
            for (int round = 0; round < 3; ++round)
                r.Check(!module.Request(how).bytes.empty(), std::string("an empty $0 after ") + how);
            // Deep frames on the worker, over the place the start ran in.
            r.Equal(module.Request("x").bytes.empty(), false, std::string("after ") + how);
        }
        r.Equal(module.Unload(), 1, "unload");
        // The next session starts clean and can set it too.
        r.Equal(module.Load(ghost.path()), 1, "load again");
        r.Check(!module.Request("short").bytes.empty(), "short, next session");
        r.Equal(module.Unload(), 1, "unload again");
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "child status " << end.status << (WIFSIGNALED(end.status) ? " (a signal)" : "");
    EXPECT_EQ(end.report, "");
}

}  // namespace
