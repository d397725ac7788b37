// The entry points and the call channel, through a module whose script host
// leaves every result as preset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/module_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#endif

namespace {

#ifdef _WIN32
// A Windows host releases reply blocks with GlobalFree.
void ReleaseReply(shiori_block block) { GlobalFree(block); }
// Committed private memory: a released block of some MiB goes back to the system.
std::size_t BytesInUse() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char *address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}
#else
void ReleaseReply(shiori_block block) { free(block); }
// Bytes in use, on the heaps and in separately mapped blocks alike.
std::size_t BytesInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif

using testing_support::Block;
using testing_support::ElapsedMs;
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kDefaultReply;
using testing_support::kErrorReply;
using testing_support::ThreadCount;
constexpr double kPauseMs = 100;

class Channel : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_PROBE_MODULE};
    const std::string dir = "/nonexistent/ghost/";
};


TEST_F(Channel, CallersReadThePresetResults) {
    EXPECT_EQ(module.Load(dir), 1);
    for (const std::string &text : {std::string("GET SHIORI/3.0\r\n\r\n"), std::string()}) {
        auto reply = module.Request(text);
        EXPECT_FALSE(reply.null);
        EXPECT_EQ(reply.bytes, kDefaultReply);
        EXPECT_EQ(reply.bytes.size(), 29u);
    }
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(Channel, EveryCallWaitsForTheWorkersPause) {
    double load = ElapsedMs([&] { EXPECT_EQ(module.Load(dir), 1); });
    // The worker's first pause, the starter's own, then INITIALIZE's and ONLOAD's.
    EXPECT_GE(load, 4 * kPauseMs);
    double second = ElapsedMs([&] { EXPECT_EQ(module.Load(dir), 1); });
    EXPECT_GE(second, kPauseMs);
    double request = ElapsedMs([&] { module.Request("x"); });
    EXPECT_GE(request, kPauseMs);
    double unload = ElapsedMs([&] { EXPECT_EQ(module.Unload(), 1); });
    EXPECT_GE(unload, kPauseMs);
}

TEST_F(Channel, CallsOutOfOrderAnswerFailureAndPostNothing) {
    // Before any load: no worker to ask.
    EXPECT_EQ(module.Request("GET SHIORI/3.0\r\n\r\n").bytes, kErrorReply);
    EXPECT_EQ(module.Unload(), 0);
    // A later load works normally, with no stale message in the way.
    EXPECT_EQ(module.Load(dir), 1);
    EXPECT_EQ(module.Request("x").bytes, kDefaultReply);
    EXPECT_EQ(module.Unload(), 1);
    // After an unload that ended the worker.
    EXPECT_EQ(module.Request("x").bytes, kErrorReply);
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_EQ(module.Load(dir), 1);
    EXPECT_EQ(module.Request("x").bytes, kDefaultReply);
    EXPECT_EQ(module.Unload(), 1);
}

// Own process: only the process's first load starts the worker thread.
TEST(ChannelOwnProcess, FirstLoadStartsTheWorkerThread) {
    ModuleHost module(SHIORI_PROBE_MODULE);
    std::size_t before = ThreadCount();
    ASSERT_EQ(module.Load("/nonexistent/ghost/"), 1);
    // The worker thread (sanitizers may add a thread of their own).
    EXPECT_GT(ThreadCount(), before);
    ASSERT_EQ(module.Unload(), 1);
}

TEST_F(Channel, LoadAfterUnloadStartsANewWorkerWithoutLeakingThreads) {
    ASSERT_EQ(module.Load(dir), 1);
    std::size_t loaded = ThreadCount();
    ASSERT_EQ(module.Unload(), 1);
    for (int cycle = 0; cycle < 3; ++cycle) {
        // A new worker goes through the full start again: four pauses.
        EXPECT_GE(ElapsedMs([&] { EXPECT_EQ(module.Load(dir), 1); }), 4 * kPauseMs) << cycle;
        EXPECT_EQ(module.Request("x").bytes, kDefaultReply) << cycle;
        EXPECT_EQ(module.Unload(), 1) << cycle;
        EXPECT_EQ(ThreadCount(), loaded) << cycle;
    }
}

TEST_F(Channel, TheModuleReleasesTheHostsBlocks) {
    ASSERT_EQ(module.Load(dir), 1);
    const std::string big(4u << 20, 'r');
    module.Request(big);
    std::size_t before = BytesInUse();
    for (int i = 0; i < 8; ++i) module.Request(big);
    EXPECT_LT(BytesInUse(), before + big.size());
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(Channel, UnusualArgumentsAreHandledWithoutCrashing) {
    ASSERT_EQ(module.Load(dir), 1);
    struct Case {
        const char *name;
        shiori_block block;
        long len;
    } cases[] = {
        {"null block", nullptr, 12},
        {"negative length", Block("abc"), -5},
        {"zero length", Block(""), 0},
    };
    for (const Case &c : cases) {
        long len = c.len;
        shiori_block reply = module.request(c.block, &len);
        ASSERT_NE(reply, nullptr) << c.name;
        EXPECT_EQ(std::string(static_cast<char *>(reply), len), kDefaultReply) << c.name;
        ReleaseReply(reply);
    }
    EXPECT_EQ(module.request(Block("abc"), nullptr), nullptr);
    EXPECT_EQ(module.Unload(), 1);
}

// A load that names no directory has nothing to run: it answers 0 at once,
// whether or not a session runs, and leaves a running session alone.
TEST_F(Channel, LoadWithoutADirectoryAnswersZeroAtOnce) {
    struct Case {
        const char *name;
        shiori_block block;
        long len;
    };
    for (bool loaded : {false, true}) {
        if (loaded) {
            ASSERT_EQ(module.Load(dir), 1);
        }
        Case cases[] = {
            {"null block", nullptr, 3},
            {"zero length", Block("/x/"), 0},
            {"negative length", Block("/x/"), -1},
        };
        std::size_t threads = ThreadCount();
        for (const Case &c : cases) EXPECT_EQ(module.load(c.block, c.len), 0) << c.name;
        // No worker was started for it.
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_EQ(module.Request("x").bytes, loaded ? kDefaultReply : kErrorReply);
        EXPECT_EQ(module.Unload(), loaded ? 1 : 0);
    }
}

// With no pause both sides spin briefly before they block, polling the
// event and the queue without their locks.  Calls must still pair with
// their answers, across sessions, and no thread may be left behind.
TEST(ChannelWithoutPause, SpinningSidesStillAnswerEveryCall) {
    ModuleHost module{SHIORI_PROBE_NOPAUSE_MODULE};
    const std::string dir = "/nonexistent/ghost/";
    ASSERT_EQ(module.Load(dir), 1);
    ASSERT_EQ(module.Unload(), 1);
    const std::size_t threads = ThreadCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(module.Load(dir), 1) << cycle;
        for (int i = 0; i < 200; ++i) {
            // Small requests are spun for, large ones are not.
            const std::string text(i % 50 == 0 ? (100u << 10) : 64u, 'q');
            ASSERT_EQ(module.Request(text).bytes, kDefaultReply) << cycle << " " << i;
        }
        ASSERT_EQ(module.Unload(), 1) << cycle;
        EXPECT_EQ(ThreadCount(), threads) << cycle;
    }
}

// A script thread that keeps waking the worker: each wake-up is a message
// in the worker's queue that is no call.  Whichever way the worker takes it
// (the idle wait, or the spin of a ghost without a pause), it must not
// count as the end of a call: every caller gets the reply to its own
// request, and none returns before the worker is done with its frame.
TEST(ChannelStrayMessages, AThreadThatKeepsWakingTheWorkerLeavesEveryReplyToItsRequest) {
    struct Case {
        const char *pause;  // the ghost's own setting, or none
        int requests;
    };
    const Case cases[] = {{"PAUSE_MS = 0", 3000}, {"", 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pause);
        ModuleHost module{SHIORI_RUBY_MODULE};
        Ghost ghost(ShioriScript(
            "@waker = Thread.new { loop { (Thread.main.wakeup rescue nil); Thread.pass } }; true",
            "@waker.kill; true", "'reply to ' + text",
            std::string("class Shiori\n  ") + c.pause + "\nend\n"));
        ASSERT_EQ(module.Load(ghost.path()), 1);
        for (int i = 0; i < c.requests; ++i) {
            // Now and then the worker has time to stop spinning and wait
            // outside the interpreter's lock, where the thread's wake-ups
            // reach its queue.
            if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
            const std::string text = "request " + std::to_string(i);
            ASSERT_EQ(module.Request(text).bytes, "reply to " + text);
        }
        EXPECT_EQ(module.Unload(), 1);
        EXPECT_EQ(ghost.Console(), "");
    }
}

}  // namespace
