// Forks: a host that forks after load and calls the module in the child,
// and a script that forks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ExitedWith;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kErrorReply;

using testing_support::WaitForChild;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

class Forks : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

// In the host's child there is no worker thread: every call answers at
// once, with the error reply or 0, and the parent goes on serving.
TEST_F(Forks, HostsChildGetsAnswersAtOnce) {
    Ghost ghost(ShioriScript("true", "true", "'parent'"));
    for (bool unloadedFirst : {false, true}) {
        ASSERT_EQ(module.Load(ghost.path()), 1);
        if (unloadedFirst) {
            ASSERT_EQ(module.Unload(), 1);
        }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int wrong = 0;
            if (!unloadedFirst && module.Request("x").bytes != kErrorReply) wrong |= 1;
            if (!unloadedFirst && module.Unload() != 0) wrong |= 2;
            if (module.Load(ghost.path()) != 0) wrong |= 4;
            if (module.Request("x").bytes != kErrorReply) wrong |= 8;
            if (module.Unload() != 0) wrong |= 16;
            _exit(wrong);
        }
        int status = WaitForChild(pid);
        ASSERT_TRUE(ExitedWith(status, 0)) << "(bits of its exit status: the wrong answers)";
        if (unloadedFirst) {
            ASSERT_EQ(module.Load(ghost.path()), 1);
        }
        EXPECT_EQ(module.Request("x").bytes, "parent");
        ASSERT_EQ(module.Unload(), 1);
    }
}

// A host that forks while another of its threads is inside a call: the
// child inherits the call lock as that thread held it, and must still get
// its answers at once rather than wait for a call that no thread there will
// finish.
TEST_F(Forks, HostsChildForkedDuringACallOfAnotherThreadIsNotHeldUp) {
    // The call says that it is under way, and lasts until the host forked.
    Ghost ghost(ShioriScript("@dir = dir; true", "true",
                             "File.write(@dir + 'in_call', ''); sleep 0.01 until File.exist?(@dir + 'forked'); 'slow'"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    std::thread caller([&] { EXPECT_EQ(module.Request("x").bytes, "slow"); });
    while (!std::filesystem::exists(ghost.path() + "in_call"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int wrong = 0;
        if (module.Request("x").bytes != kErrorReply) wrong |= 1;
        if (module.Unload() != 0) wrong |= 2;
        _exit(wrong);
    }
    int status = WaitForChild(pid);
    ghost.Write("forked", "");
    caller.join();
    ASSERT_TRUE(ExitedWith(status, 0)) << "(bits of its exit status: the wrong answers)";
    ASSERT_EQ(module.Unload(), 1);
}

// A script that forks: the child ends once the call that forked returns,
// or when it calls exit, with that status and after its at_exit blocks.
TEST_F(Forks, ScriptsChildEndsWithItsStatusAfterItsAtExitBlocks) {
    Ghost ghost(ShioriScript("@dir = dir; true", "true", R"(
    mark = ->(name) { at_exit { File.write(File.join(@dir, name), 'ran') } }
    case text
    when 'return' then (pid = fork) ? pid.to_s : (mark.('return'); 'in the child')
    when 'exit'   then (pid = fork) ? pid.to_s : (mark.('exit'); exit 7)
    when 'raise'  then (pid = fork) ? pid.to_s : (mark.('raise'); raise 'failed in the child')
    when 'block'  then fork { mark.('block'); exit 5 }.to_s
    else 'parent'
    end)"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    struct Case {
        const char *request;
        int status;
    } cases[] = {{"return", 0}, {"exit", 7}, {"raise", 0}, {"block", 5}};
    for (const Case &c : cases) {
        const std::string reply = module.Request(c.request).bytes;
        pid_t pid = static_cast<pid_t>(std::stol(reply));
        int status = WaitForChild(pid);
        ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << c.request << ": the child lingered or crashed: " << status;
        // A child forked with a block exits through the C library, and so,
        // under AddressSanitizer, through its leak check, which takes the
        // parent's memory in flight (its threads are gone in the child) for
        // leaks and sets the status.
        if (!(kUnderAddressSanitizer && std::string(c.request) == "block")) {
            EXPECT_EQ(WEXITSTATUS(status), c.status) << c.request;
        }
        EXPECT_EQ(ghost.Read(c.request), "ran") << c.request;
        EXPECT_EQ(module.Request("x").bytes, "parent") << c.request;
    }
    ASSERT_EQ(module.Unload(), 1);
}

}  // namespace
