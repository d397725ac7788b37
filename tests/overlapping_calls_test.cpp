// Calls that overlap: a host with timers or several threads calls the
// module while another call is still in progress.  Each call waits its turn
// and every caller gets the reply to its own request.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

// The module built without the worker's pause (the same entry points and
// channel as the shipped one) lets many calls pile up in little time.  One
// module only: a process can run one copy's interpreter.
class OverlappingCalls : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_NOPAUSE_MODULE};
    Ghost ghost{ShioriScript("true", "true", "'echo:' + text")};
};

TEST_F(OverlappingCalls, EveryCallerGetsTheReplyToItsOwnRequest) {
    constexpr int kThreads = 3, kRequests = 100;
    ASSERT_EQ(module.Load(ghost.path()), 1);
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                auto reply = module.Request(body);
                if (reply.null || reply.bytes != "echo:" + body) wrong[t].push_back(body + " -> " + reply.bytes);
            }
        });
    for (auto &caller : callers) caller.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>()) << "thread " << t;
    EXPECT_EQ(module.Unload(), 1);
}

// A load and an unload that overlap requests wait as well: the requests
// that come in between see the ghost running, or no ghost at all.
TEST_F(OverlappingCalls, LoadAndUnloadWaitForTheCallInProgress) {
    ASSERT_EQ(module.Load(ghost.path()), 1);
    std::vector<std::string> wrong;
    std::thread caller([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string body = "request " + std::to_string(i);
            auto reply = module.Request(body);
            if (reply.null || (reply.bytes != "echo:" + body && reply.bytes != testing_support::kErrorReply))
                wrong.push_back(body + " -> " + reply.bytes);
        }
    });
    for (int cycle = 0; cycle < 5; ++cycle) {
        EXPECT_EQ(module.Unload(), 1) << cycle;
        EXPECT_EQ(module.Load(ghost.path()), 1) << cycle;
    }
    caller.join();
    EXPECT_EQ(wrong, std::vector<std::string>());
    EXPECT_EQ(module.Unload(), 1);
}

}  // namespace
