// The entry points and the call channel, through a module whose script host
// leaves every result as preset.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_host.h"
#include "tests/support/processors.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <vector>
#endif

namespace {

using testing_support::Block;
using testing_support::BytesInUse;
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
        module_client::FreeBlock(reply);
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

// A call may reach the worker just as its spin runs out and it turns to
// wait for a posted call: every such call must still be answered.  The
// pauses between calls sweep over the spin's length, so that many calls
// land at its end.
TEST(ChannelWithoutPause, CallsThatArriveAsTheSpinRunsOutAreAnswered) {
    ModuleHost module{SHIORI_PROBE_NOPAUSE_MODULE};
    const std::string dir = "/nonexistent/ghost/";
    ASSERT_EQ(module.Load(dir), 1);
    for (int i = 0; i < 3000; ++i) {
        const auto pause = std::chrono::microseconds(80 + i % 41);
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
        }
        ASSERT_EQ(module.Request("x").bytes, kDefaultReply) << i;
    }
    ASSERT_EQ(module.Unload(), 1);
}

#ifndef _WIN32

// How often the calling thread has blocked so far.
long TimesThisThreadBlocked() {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// With no pause the caller spins for its reply whenever it and the worker
// can run at once, judged from where both may run: the worker keeps the
// processor of the thread that loaded the ghost, and a host may move its
// calling thread later.  A caller that spins rarely blocks; one that
// blocks at once does so at every call.  Own process: the worker thread is
// made by the process's first load, here on the loading thread's processor.
TEST(ChannelOwnProcess, TheCallerSpinsWhenItAndTheWorkerCanRunAtOnce) {
    const std::vector<int> cpus = testing_support::ProcessorsOfTheProcess();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
    ModuleHost module{SHIORI_PROBE_NOPAUSE_MODULE};
    const std::string dir = "/nonexistent/ghost/";
    constexpr int kCalls = 2000;
    std::thread([&] {
        ASSERT_TRUE(testing_support::PinThisThread(cpus[0]));
        ASSERT_EQ(module.Load(dir), 1);
        ASSERT_TRUE(testing_support::PinThisThread(cpus[1]));
        // The caller's reading of where it runs is renewed within 50 ms.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < settled) module.Request("x");
        const long before = TimesThisThreadBlocked();
        for (int i = 0; i < kCalls; ++i) ASSERT_EQ(module.Request(std::string(64, 'q')).bytes, kDefaultReply);
        EXPECT_LT(TimesThisThreadBlocked() - before, kCalls / 2);
        ASSERT_EQ(module.Unload(), 1);
    }).join();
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

#else  // _WIN32

// What the worker's queue receives from the window manager on Windows: a
// thread message nobody here sent, and the timers of a window and of the
// thread that a script may make.  Hooked into the worker (and any other
// thread the load made), the test makes them there as the worker takes
// its next message.  The interpreter is the one whose bin\ folder
// SHIORI_TEST_RUBY_BIN names, or else the stand-in built beside the tests.
std::atomic<int> g_windowTimers{0};
std::atomic<int> g_threadTimers{0};

LRESULT CALLBACK CountingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) ++g_windowTimers;
    return DefWindowProcA(window, message, wParam, lParam);
}

void CALLBACK CountingTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_threadTimers; }

// What the hook made on the thread it runs on, and the thread message that
// has it remove them again: a window and timers left on the worker would
// keep it dispatching until the process ends, and the process would end
// with the worker busy in the window manager's code.
constexpr UINT kMsgRemoveTimers = WM_USER + 8;
std::atomic<int> g_threadsWithTimers{0};
std::atomic<int> g_threadsCleared{0};

struct TimersOfThisThread {
    bool made = false;
    bool cleared = false;
    HWND window = nullptr;
    UINT_PTR threadTimer = 0;
};

// Runs on the hooked thread, in its GetMessage or PeekMessage.
LRESULT CALLBACK MakeTimersOnce(int code, WPARAM wParam, LPARAM lParam) {
    static thread_local TimersOfThisThread mine;
    const MSG &msg = *reinterpret_cast<const MSG *>(lParam);
    if (code == HC_ACTION && msg.hwnd == nullptr && msg.message == kMsgRemoveTimers) {
        if (mine.made && !mine.cleared) {
            if (mine.window != nullptr) {
                KillTimer(mine.window, 1);
                DestroyWindow(mine.window);
            }
            if (mine.threadTimer != 0) KillTimer(nullptr, mine.threadTimer);
            mine.cleared = true;
            ++g_threadsCleared;
        }
    } else if (!mine.made) {
        mine.made = true;
        ++g_threadsWithTimers;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = CountingWindow;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "ChannelTestWindow";
        RegisterClassA(&windowClass);
        mine.window = CreateWindowExA(0, "ChannelTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
        if (mine.window != nullptr) SetTimer(mine.window, 1, 5, nullptr);
        mine.threadTimer = SetTimer(nullptr, 0, 5, CountingTimer);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::set<DWORD> ThreadsOfThisProcess() {
    std::set<DWORD> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return threads;
}

TEST(ChannelStrayMessages, ThreadMessagesAndTimersInTheWorkersQueueLeaveEveryReplyToItsRequest) {
    char bin[MAX_PATH] = "";
    if (GetEnvironmentVariableA("SHIORI_TEST_RUBY_BIN", bin, sizeof bin) == 0)
        std::snprintf(bin, sizeof bin, "%sstand-in", testing_support::ProgramFolder().c_str());
    std::string path = std::string(bin) + ";";
    char old[8192] = "";
    GetEnvironmentVariableA("PATH", old, sizeof old);
    SetEnvironmentVariableA("PATH", (path + old).c_str());

    ModuleHost module{SHIORI_RUBY_MODULE};
    Ghost ghost(ShioriScript("true", "true", "text"));
    const std::set<DWORD> before = ThreadsOfThisProcess();
    ASSERT_EQ(module.Load(ghost.path()), 1) << bin << ": " << ghost.Console();
    std::vector<DWORD> started;
    for (DWORD thread : ThreadsOfThisProcess())
        if (before.count(thread) == 0) started.push_back(thread);
    ASSERT_FALSE(started.empty());
    std::vector<HHOOK> hooks;
    for (DWORD thread : started)
        if (HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, MakeTimersOnce, nullptr, thread)) hooks.push_back(hook);
    ASSERT_FALSE(hooks.empty());
    for (int i = 0; i < 40 || (i < 400 && (g_windowTimers == 0 || g_threadTimers == 0)); ++i) {
        if (i % 4 == 0)
            for (DWORD thread : started) PostThreadMessageA(thread, WM_USER + 7, 0, 0);
        const std::string text = "request " + std::to_string(i);
        ASSERT_EQ(module.Request(text).bytes, text);
        // Time for the timers to come due while the worker waits.
        if (i % 2 == 1) Sleep(10);
    }
    EXPECT_GT(g_windowTimers.load(), 0) << "the window's timer was not dispatched";
    EXPECT_GT(g_threadTimers.load(), 0) << "the thread's timer was not dispatched";
    // The hooked threads take the removal as their next message: the
    // worker does between calls, a stray thread message to it.
    for (DWORD thread : started) PostThreadMessageA(thread, kMsgRemoveTimers, 0, 0);
    for (int waited = 0; g_threadsCleared < g_threadsWithTimers && waited < 30000; waited += 10) Sleep(10);
    EXPECT_EQ(g_threadsCleared.load(), g_threadsWithTimers.load()) << "timers left on a thread of the module's";
    for (HHOOK hook : hooks) UnhookWindowsHookEx(hook);
    UnregisterClassA("ChannelTestWindow", GetModuleHandleA(nullptr));
    // Still the reply to each request once the timers are gone.
    EXPECT_EQ(module.Request("after the timers").bytes, "after the timers");
    EXPECT_EQ(module.Unload(), 1);
}

#endif  // _WIN32

}  // namespace
