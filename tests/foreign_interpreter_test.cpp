// A process that already runs a Ruby interpreter: one started by another
// copy of the module (hosts that give every ghost its own copy of the
// module file), or a foreign one (a host written in Ruby).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <ruby.h>
#endif

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kErrorReply;
using testing_support::ThreadCount;

// Answers with the name its ghost was given at the top level.
std::string NamedScript(const std::string &name) {
    return ShioriScript("true", "true", "NAME", "NAME = '" + name + "'\nputs NAME");
}

// A copy of the module file of its own, as a ghost directory would carry.
class ModuleCopy {
public:
    ModuleCopy() : path_(dir_.path() + "copy-of-shiori-ruby.so") {
        std::filesystem::copy_file(SHIORI_RUBY_MODULE, path_);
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
