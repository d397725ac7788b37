// A process that already runs a Ruby interpreter the module did not start:
// a host written in Ruby, or a second copy of the module sharing libruby.
// The module then declines at once and leaves that interpreter alone.
#include <gtest/gtest.h>
#include <ruby.h>

#include <filesystem>
#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kErrorReply;
using testing_support::ThreadCount;
const std::string kScript = ShioriScript("true", "true", "'served'");


// The module that meets the other interpreter: it starts nothing, answers
// failure, and says why in its ghost's console.
void ExpectDeclined(ModuleHost &module) {
    Ghost ghost(kScript);
    std::size_t threads = ThreadCount();
    EXPECT_EQ(module.Load(ghost.path()), 0);
    EXPECT_EQ(module.Request("x").bytes, kErrorReply);
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_EQ(ThreadCount(), threads);
    const std::string console = ghost.Console();
    EXPECT_NE(console.find("already runs a Ruby interpreter"), std::string::npos) << console;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
}

TEST(ForeignInterpreter, SecondCopyOfTheModuleDeclines) {
    Ghost copies;
    const std::string copy = copies.path() + "copy-of-shiori-ruby.so";
    std::filesystem::copy_file(SHIORI_RUBY_MODULE, copy);
    ModuleHost first(SHIORI_RUBY_MODULE);
    ModuleHost second(copy);
    Ghost ghost(kScript);
    ASSERT_EQ(first.Load(ghost.path()), 1);
    ExpectDeclined(second);
    // The first copy's interpreter was not disturbed.
    EXPECT_EQ(first.Request("x").bytes, "served");
    EXPECT_EQ(first.Unload(), 1);
    ExpectDeclined(second);
}

TEST(ForeignInterpreter, HostThatRunsItsOwnInterpreter) {
    RUBY_INIT_STACK;
    ASSERT_EQ(ruby_setup(), 0);
    ModuleHost module(SHIORI_RUBY_MODULE);
    ExpectDeclined(module);
    // The host's interpreter still works on the host's own thread.
    int state = 0;
    VALUE sum = rb_eval_string_protect("20 + 22", &state);
    ASSERT_EQ(state, 0);
    EXPECT_EQ(NUM2INT(sum), 42);
}

}  // namespace
