// Sessions after the first: every one must behave as the first one does,
// in one process, with one interpreter that is never restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/module_host.h"

namespace {

using testing_support::Contains;
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::SessionRequests;
using testing_support::ShioriScript;
using testing_support::ThreadCount;

using testing_support::kErrorReply;

void Idle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uintmax_t SizeOf(const Ghost &ghost, const std::string &relative) {
    std::error_code ignored;
    auto size = std::filesystem::file_size(ghost.path() + relative, ignored);
    return ignored ? 0 : size;
}

class Sessions : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

// What each ghost answers: its library's constant, whether it still has a
// method only the first ghost had, its superclass, whether the first
// ghost's top-level method is there, and the threads alive.
const char kReport[] =
    "\"#{LIB}|#{respond_to?(:a_only)}|#{self.class.superclass}|"
    "#{defined?(helper_a).inspect}|#{Thread.list.size}\"";

TEST_F(Sessions, NextGhostRunsOnlyItsOwnCode) {
    Ghost a(ShioriScript("true", "true", kReport, R"(
require 'lib'
def helper_a = 1
class BaseA; end
TICKER = Thread.new do
  loop { File.write(File.join(__dir__, 'ticks'), '.', mode: 'a'); sleep 0.01 }
end
class Shiori < BaseA
  def a_only = 1
end
)"),
        "a");
    a.Write("rubylib/lib.rb", "LIB = 'a'\n");
    Ghost b(ShioriScript("true", "true", kReport, R"(
require 'lib'
class BaseB; end
class Shiori < BaseB; end
)"),
        "b");
    b.Write("rubylib/lib.rb", "LIB = 'b'\n");

    ASSERT_EQ(module.Load(a.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "a|true|BaseA|\"method\"|2");
    // A's thread ticks while the host is idle, not only during calls: some
    // 30 ticks in 300 ms, fewer on a busy machine, so the host waits for 5.
    const auto before = SizeOf(a, "ticks");
    for (int waited = 0; waited < 10000 && SizeOf(a, "ticks") < before + 5; waited += 100) Idle(100);
    EXPECT_GE(SizeOf(a, "ticks"), before + 5);
    ASSERT_EQ(module.Unload(), 1);
    // Its thread ended with its session.
    const auto ended = SizeOf(a, "ticks");
    Idle(100);
    EXPECT_EQ(SizeOf(a, "ticks"), ended);

    ASSERT_EQ(module.Load(b.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "b|false|BaseB|nil|1");
    EXPECT_EQ(b.Console(), "") << "a warning or error: " << b.Console();
    ASSERT_EQ(module.Unload(), 1);

    // And back: A's code is read afresh, and runs as it did the first time.
    ASSERT_EQ(module.Load(a.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "a|true|BaseA|\"method\"|2");
    EXPECT_EQ(a.Console(), "") << a.Console();
    ASSERT_EQ(module.Unload(), 1);
}

TEST_F(Sessions, SameGhostReloadedAfterItsFilesWereEdited) {
    Ghost ghost(ShioriScript("true", "true", "\"#{Lib::EDITION}|#{Lib.respond_to?(:added)}|#{EDITION_OF_SCRIPT}\"",
                             "require 'lib'\nEDITION_OF_SCRIPT = 1"));
    ghost.Write("rubylib/lib.rb", "module Lib\n  EDITION = 1\nend\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "1|false|1");
    ASSERT_EQ(module.Unload(), 1);

    ghost.Write("rubylib/lib.rb", "module Lib\n  EDITION = 2\n  def self.added = true\nend\n");
    ghost.Write("shiori.rb", ShioriScript("true", "true", "\"#{Lib::EDITION}|#{Lib.respond_to?(:added)}|#{EDITION_OF_SCRIPT}\"",
                                          "require 'lib'\nEDITION_OF_SCRIPT = 2"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "2|true|2");
    EXPECT_EQ(ghost.Console(), "");
    ASSERT_EQ(module.Unload(), 1);
}

TEST_F(Sessions, WhatMaySurviveAReloadDoes) {
    // Globals and the standard library stay; the ghost's own definitions go.
    Ghost ghost(ShioriScript("true", "true",
                             "\"#{$runs}|#{defined?(Set)}|#{defined?(MINE).inspect}|#{$LOADED_FEATURES.grep(/set\\.rb/).size}\"",
                             "require 'set'\n$runs = ($runs || 0) + 1\n"
                             "p defined?(MINE)\nMINE = 1"));
    for (int session = 1; session <= 2; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1);
        EXPECT_EQ(module.Request("x").bytes, std::to_string(session) + "|constant|\"constant\"|1");
        EXPECT_EQ(ghost.Console(), "nil\n");
        ASSERT_EQ(module.Unload(), 1);
    }
}

TEST_F(Sessions, SampleGhostReloadsWithoutAWarning) {
    Ghost ghost("", "sample");
    std::filesystem::copy(SHIORI_SOURCE_DIR "/examples/ghost", ghost.dir(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> requests = SessionRequests(SHIORI_SOURCE_DIR "/examples/session.txt");
    ASSERT_FALSE(requests.empty());
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1);
        EXPECT_EQ(module.Request(requests.front()).bytes.rfind("SHIORI/3.0 200 OK\r\n", 0), 0u);
        const std::string console = ghost.Console();
        EXPECT_TRUE(Contains(console, "loaded from")) << console;
        EXPECT_FALSE(Contains(console, "warning")) << console;
        EXPECT_FALSE(Contains(console, "Error")) << console;
        ASSERT_EQ(module.Unload(), 1);
    }
}

TEST_F(Sessions, ThreadsRunWhileTheHostIsIdle) {
    Ghost ghost(ShioriScript("@t = Thread.new { loop { File.write(File.join(__dir__, 'ticks'), '.', mode: 'a'); "
                             "sleep 0.01 } }; true",
                             "true", "'x'"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "x");
    // Some 50 ticks in an idle half second, fewer on a busy machine, so the
    // host waits for 10; no call is made meanwhile.
    const auto first = SizeOf(ghost, "ticks");
    for (int waited = 0; waited < 10000 && SizeOf(ghost, "ticks") < first + 10; waited += 100) Idle(100);
    EXPECT_GE(SizeOf(ghost, "ticks"), first + 10);
    ASSERT_EQ(module.Unload(), 1);
}

TEST_F(Sessions, ThreadsEndWithTheirSessionAndLeaveNoThreadBehind) {
    Ghost ghost(ShioriScript("@t = Thread.new { sleep }; true", "true", "Thread.list.size.to_s",
                             testing_support::kNoPause + "Thread.new { loop { sleep 0.01 } }"));
    // The interpreter keeps the native thread of a Ruby thread that ended
    // for a few seconds, to reuse it: one such thread may linger after a
    // cycle.  A session that left its threads running would add two a cycle.
    std::size_t afterFirst = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(module.Load(ghost.path()), 1) << cycle;
        EXPECT_EQ(module.Request("x").bytes, "3") << cycle;
        ASSERT_EQ(module.Unload(), 1) << cycle;
        if (cycle == 0) afterFirst = ThreadCount();
        // An ended thread may take a while to leave on a busy machine; one
        // left running never does.
        for (int wait = 0; wait < 50 && ThreadCount() > afterFirst + 1; ++wait) Idle(100);
        EXPECT_LE(ThreadCount(), afterFirst + 1) << cycle;
    }
    for (int wait = 0; wait < 100 && ThreadCount() > afterFirst; ++wait) Idle(100);
    EXPECT_LE(ThreadCount(), afterFirst);
    std::printf("threads of the process after the first cycle: %zu, after the 20th: %zu\n", afterFirst,
                ThreadCount());
}

TEST_F(Sessions, ThreadThatDoesNotEndIsReportedAndLeft) {
    Ghost ghost(ShioriScript("true", "true", "Thread.list.size.to_s",
                             "Thread.new { begin; sleep; ensure; sleep 3; end }"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "2");
    ASSERT_EQ(module.Unload(), 1);
    EXPECT_TRUE(Contains(ghost.Console(), "did not end within 1.0 s")) << ghost.Console();
    // The next session starts all the same.
    Ghost next(ShioriScript("true", "true", "'next'"));
    ASSERT_EQ(module.Load(next.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "next");
    ASSERT_EQ(module.Unload(), 1);
}

// A session lets its console go at its end, so that the ghost's folder can
// be moved or removed while the host runs on; what is written after that,
// here by a thread that outlives its session, is added to the console.
TEST_F(Sessions, TheConsoleIsLetGoAtTheEndAndLaterOutputIsAddedToIt) {
    Ghost ghost(ShioriScript("puts 'loaded'; true", "true", "'x'",
                             "Thread.new { begin; sleep; ensure; sleep 1.5; puts 'after the end'; end }"));
    const std::string console = ghost.path() + "ruby_console.txt";
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_TRUE(testing_support::HeldOpen(console));
    ASSERT_EQ(module.Unload(), 1);
    EXPECT_FALSE(testing_support::HeldOpen(console));
    for (int waited = 0; waited < 10000 && !Contains(ghost.Console(), "after the end"); waited += 100) Idle(100);
    EXPECT_EQ(ghost.Console().find("loaded\n"), 0u) << ghost.Console();
    EXPECT_TRUE(Contains(ghost.Console(), "is left running.\nafter the end\n")) << ghost.Console();
    EXPECT_FALSE(testing_support::HeldOpen(console));
}

// Interrupts that a script's thread sends the worker while it waits for the
// host: they are the wait's failure, reported, and the ghost goes on.
TEST_F(Sessions, InterruptsWhileIdleAreReportedAndTheGhostGoesOn) {
    struct Case {
        const char *name;
        const char *fromThread;
        const char *consoleMentions;
    } cases[] = {
        {"raise", "Thread.main.raise 'poked while idle'", "poked while idle"},
        {"exit", "exit 4", "SystemExit"},
        {"kill_main", "Thread.main.kill", "SystemExit"},
    };
    for (const Case &c : cases) {
        Ghost ghost(ShioriScript("@t = Thread.new { sleep 0.05; " + std::string(c.fromThread) + " }; true",
                                 "true", "'still here'"));
        ASSERT_EQ(module.Load(ghost.path()), 1) << c.name;
        // The thread interrupts 50 ms after the load, later on a busy machine.
        for (int waited = 0; waited < 10000 && !Contains(ghost.Console(), c.consoleMentions); waited += 100)
            Idle(100);
        EXPECT_EQ(module.Request("x").bytes, "still here") << c.name;
        const std::string console = ghost.Console();
        EXPECT_TRUE(Contains(console, "Error in the wait for the next call")) << c.name << ": " << console;
        EXPECT_TRUE(Contains(console, c.consoleMentions)) << c.name << ": " << console;
        ASSERT_EQ(module.Unload(), 1) << c.name;
    }
}

TEST_F(Sessions, UnclosedFilesReachTheDiskWhenTheSessionEnds) {
    Ghost ghost(ShioriScript("$log = File.open(File.join(dir, 'log.txt'), 'w'); true", "true",
                             "$log.write(text); 'ok'"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("written, never flushed").bytes, "ok");
    EXPECT_EQ(ghost.Read("log.txt"), "");  // still in the file's buffer
    ASSERT_EQ(module.Unload(), 1);
    EXPECT_EQ(ghost.Read("log.txt"), "written, never flushed");
}

// What survives a session, each item both ways: the first ghost defines or
// changes something, the next ghost asks about it.  The README's list.
struct Survival {
    const char *name;
    const char *first;  // a line of the first ghost's script
    const char *probe;  // an expression in the next ghost's request
    const char *next;   // what the probe answers there
};

const Survival kSurvivals[] = {
    // Gone: what the ghost defined at the top level, however defined.
    {"constant", "FILE_CONST = 1", "defined?(FILE_CONST).inspect", "nil"},
    {"constant_by_eval", "eval('EVAL_CONST = 1')", "defined?(EVAL_CONST).inspect", "nil"},
    {"constant_by_eval_named", "eval('NAMED_EVAL_CONST = 1', binding, '/nowhere/named.rb')",
     "defined?(NAMED_EVAL_CONST).inspect", "nil"},
    {"constant_by_const_set", "Object.const_set(:SET_CONST, 1)", "defined?(SET_CONST).inspect", "nil"},
    {"class_by_eval", "eval('class EvalClass; end')", "defined?(EvalClass).inspect", "nil"},
    {"method", "def file_method = 1", "respond_to?(:file_method, true)", "false"},
    {"method_by_eval", "eval('def eval_method = 1')", "respond_to?(:eval_method, true)", "false"},
    {"method_by_define_method", "Object.send(:define_method, :block_method) { 1 }",
     "respond_to?(:block_method, true)", "false"},
    {"method_by_define_method_of_a_symbol", "Object.send(:define_method, :symbol_method, &:itself)",
     "respond_to?(:symbol_method, true)", "false"},
    {"method_by_alias", "alias top_alias puts", "respond_to?(:top_alias, true)", "false"},
    {"method_of_main", "def self.main_method = 1", "TOPLEVEL_BINDING.receiver.respond_to?(:main_method)", "false"},
    {"method_of_main_by_eval", "TOPLEVEL_BINDING.receiver.instance_eval('def self.main_eval = 1')",
     "TOPLEVEL_BINDING.receiver.respond_to?(:main_eval)", "false"},
    {"module_included_in_object", "module Mixed; def mixed_method = 1; end; include Mixed",
     "respond_to?(:mixed_method, true)", "false"},
    {"module_by_eval_included", "eval('module EvalMixed; def eval_mixed = 1; end'); include EvalMixed",
     "respond_to?(:eval_mixed, true)", "false"},
    {"anonymous_module_included", "Object.include(Module.new { def anonymous_mixed = 1 })",
     "respond_to?(:anonymous_mixed, true)", "false"},
    {"module_extending_main", "module Extending; def extending_method = 1; end; extend Extending",
     "TOPLEVEL_BINDING.receiver.respond_to?(:extending_method)", "false"},
    {"module_prepended_to_object", "Object.prepend(Module.new { def prepended_method = 1 })",
     "respond_to?(:prepended_method, true)", "false"},
    {"own_library_file", "require 'own_lib'", "$LOADED_FEATURES.grep(/own_lib/).size", "0"},
    // Kept: globals, the top-level object's instance variables, the
    // standard library, and changes to core or library classes and modules.
    {"global", "$kept_global = 1", "$kept_global.inspect", "1"},
    {"instance_variable_of_main", "@kept_ivar = 1",
     "TOPLEVEL_BINDING.receiver.instance_variable_get(:@kept_ivar).inspect", "1"},
    {"standard_library", "require 'shellwords'", "defined?(Shellwords).inspect", "\"constant\""},
    {"core_class_change", "class String; def kept_core = 1; end", "''.respond_to?(:kept_core)", "true"},
    {"library_module_included_in_object", "include Math", "respond_to?(:sqrt, true)", "true"},
};

TEST_F(Sessions, WhatSurvivesASessionIsWhatTheReadmeLists) {
    std::string first, probes = "[";
    for (const Survival &s : kSurvivals) {
        first += std::string(s.first) + "\n";
        probes += std::string(s.probe) + ", ";
    }
    probes += "].map(&:to_s).join('|')";
    Ghost a(ShioriScript("true", "true", "'a'", first), "first");
    a.Write("rubylib/own_lib.rb", "OWN_LIB = 1\n");
    Ghost b(ShioriScript("true", "true", probes), "next");
    ASSERT_EQ(module.Load(a.path()), 1) << a.Console();
    ASSERT_EQ(module.Unload(), 1);
    ASSERT_EQ(module.Load(b.path()), 1) << b.Console();
    const std::string answer = module.Request("x").bytes;
    ASSERT_EQ(module.Unload(), 1);
    std::size_t at = 0;
    for (const Survival &s : kSurvivals) {
        const std::size_t bar = answer.find('|', at);
        EXPECT_EQ(answer.substr(at, bar == std::string::npos ? std::string::npos : bar - at), s.next) << s.name;
        at = bar == std::string::npos ? answer.size() : bar + 1;
    }
    // The first ghost again: what it defines by eval is new, not redefined.
    ASSERT_EQ(module.Load(a.path()), 1);
    EXPECT_FALSE(Contains(a.Console(), "already initialized")) << a.Console();
    ASSERT_EQ(module.Unload(), 1);
}

// Hooks a ghost registers with the interpreter end with its session: none
// runs in the next one.  Its at_exit blocks are kept for the process's exit.
TEST_F(Sessions, HooksEndWithTheirSession) {
    Ghost a(ShioriScript("true", "true", "'a'", R"(
mark = ->(what) { File.write(File.join(__dir__, 'hooks_ran'), what + "\n", mode: 'a') }
$hook_traces = [TracePoint.new(:call) { mark.('tracepoint') }.tap(&:enable),
                TracePoint.new(:raise) { mark.('raise tracepoint') }.tap(&:enable)]
TracePoint.trace(:c_call) { |tp| mark.('trace') if tp.method_id == :upcase }
set_trace_func proc { |event, *| mark.('set_trace_func') if event == 'call' }
trace_var(:$traced) { mark.('trace_var') }
)"),
            "hooks");
    Ghost b(ShioriScript("true", "true", R"(
    def called = 1
    called
    'x'.upcase
    $traced = 1
    begin; raise 'caught'; rescue; end
    'b')"));
    ASSERT_EQ(module.Load(a.path()), 1) << a.Console();
    ASSERT_EQ(module.Unload(), 1);
    std::filesystem::remove(a.path() + "hooks_ran");
    ASSERT_EQ(module.Load(b.path()), 1) << b.Console();
    EXPECT_EQ(module.Request("x").bytes, "b");
    ASSERT_EQ(module.Unload(), 1);
    EXPECT_EQ(a.Read("hooks_ran"), "");
}

}  // namespace
