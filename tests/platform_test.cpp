// The platform operations the channel is built on: registered numbers,
// thread queues, the manual-reset event, thread start and file reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <chrono>
#include <vector>

#include "platform/platform.h"
#include "tests/support/processors.h"

using namespace platform;
using testing_support::PinThisThread;
using testing_support::ProcessorsOfTheProcess;

namespace {

TEST(RegisteredMessages, SameNameSameNumberDifferentNamesDifferentNumbers) {
    const char *names[] = {"WM_TEST_ALPHA", "WM_TEST_BETA", "WM_TEST_GAMMA", "WM_TEST_DELTA"};
    std::set<UINT> numbers;
    for (const char *name : names) {
        UINT first = RegisterWindowMessageA(name);
        EXPECT_EQ(first, RegisterWindowMessageA(name)) << name;
        EXPECT_GE(first, 0xC000u) << name;
        EXPECT_LE(first, 0xFFFFu) << name;
        numbers.insert(first);
    }
    EXPECT_EQ(numbers.size(), std::size(names));
    EXPECT_EQ(RegisterWindowMessageA("wm_test_alpha"), RegisterWindowMessageA("WM_TEST_ALPHA"));
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

struct Received {
    std::vector<MSG> messages;
    HANDLE go = CreateEventA(nullptr, true, false, nullptr);
};

unsigned SHIORI_THREAD_CALL ReceiveThree(void *raw) {
    auto *received = static_cast<Received *>(raw);
    WaitForSingleObject(received->go, kInfinite);
    for (int i = 0; i < 3; ++i) {
        MSG msg{};
        GetMessageA(&msg, nullptr, 0, 0);
        received->messages.push_back(msg);
    }
    return 0;
}

TEST(ThreadQueues, PostsMadeBeforeTheThreadReadsArriveInOrder) {
    Received received;
    unsigned id = 0;
    std::uintptr_t thread = BeginThreadEx(nullptr, 0, ReceiveThree, &received, 0, &id);
    ASSERT_NE(thread, 0u);
    // The queue exists from the start: these posts precede any GetMessageA.
    for (UINT i = 0; i < 3; ++i)
        ASSERT_TRUE(PostThreadMessageA(id, 0xC100 + i, 10 + i, -static_cast<LPARAM>(i)));
    SetEvent(received.go);
    ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(thread), kInfinite), kWaitObject0);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    ASSERT_EQ(received.messages.size(), 3u);
    for (UINT i = 0; i < 3; ++i) {
        EXPECT_EQ(received.messages[i].message, 0xC100 + i);
        EXPECT_EQ(received.messages[i].wParam, 10 + i);
        EXPECT_EQ(received.messages[i].lParam, -static_cast<LPARAM>(i));
    }
    CloseHandle(received.go);
}

unsigned SHIORI_THREAD_CALL ReturnAtOnce(void *) { return 0; }

TEST(ThreadQueues, PostToAThreadThatEndedOrNeverExistedFails) {
    unsigned id = 0;
    std::uintptr_t thread = BeginThreadEx(nullptr, 0, ReturnAtOnce, nullptr, 0, &id);
    ASSERT_NE(thread, 0u);
    ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(thread), kInfinite), kWaitObject0);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    EXPECT_FALSE(PostThreadMessageA(id, 0xC000, 0, 0));
    EXPECT_FALSE(PostThreadMessageA(0xFFFFFF, 0xC000, 0, 0));
}

TEST(ThreadQueues, ThreadNotStartedHereGetsItsQueueAndQuitEndsTheLoop) {
    std::atomic<DWORD> id{0};
    std::atomic<int> seen{0};
    std::thread receiver([&] {
        id = GetCurrentThreadId();
        MSG msg{};
        while (GetMessageA(&msg, nullptr, 0, 0)) ++seen;
    });
    while (id == 0) std::this_thread::yield();
    // The queue appears at its first GetMessageA; retry until it exists.
    while (!PostThreadMessageA(id, 0xC000, 0, 0)) std::this_thread::yield();
    ASSERT_TRUE(PostThreadMessageA(id, kWmQuit, 0, 0));
    receiver.join();
    EXPECT_EQ(seen, 1);
}

TEST(Events, ManualResetStaysSetUntilReset) {
    HANDLE event = CreateEventA(nullptr, true, false, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(event, kInfinite), kWaitObject0);  // still set
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 20), kWaitTimeout);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Events, AutoResetReleasesOneWait) {
    HANDLE event = CreateEventA(nullptr, false, true, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
    CloseHandle(event);
}

TEST(Events, SetFromAnotherThreadWakesTheWaiter) {
    HANDLE event = CreateEventA(nullptr, true, false, nullptr);
    std::thread setter([&] {
        Sleep(30);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, kInfinite), kWaitObject0);
    setter.join();
    CloseHandle(event);
}

// A waiter that wakes closes the event at once, while the setter may still
// be inside SetEvent.  Under AddressSanitizer a setter that touches the event
// after a waiter could wake is reported as a use after free.  Many pairs run
// at once, more than there are processors, so that setters are preempted at
// every point of SetEvent.
void SetWaitAndCloseRace(int rounds) {
    std::vector<std::atomic<HANDLE>> events(rounds);
    for (auto &event : events) event = nullptr;
    std::thread setter([&] {
        for (auto &slot : events) {
            HANDLE event;
            while ((event = slot.load()) == nullptr) std::this_thread::yield();
            SetEvent(event);
        }
    });
    for (int round = 0; round < rounds; ++round) {
        HANDLE event = CreateEventA(nullptr, round % 2 == 0, false, nullptr);
        ASSERT_NE(event, nullptr);
        events[round] = event;
        // Polling sees the event set at the earliest moment; blocking wakes
        // through the notification.  Both must find SetEvent done.
        if (round % 3 == 0) ASSERT_EQ(WaitForSingleObject(event, kInfinite), kWaitObject0);
        else
            while (WaitForSingleObject(event, 0) != kWaitObject0) std::this_thread::yield();
        CloseHandle(event);
    }
    setter.join();
}

TEST(Events, WaiterMayCloseTheEventAsSoonAsItWakes) {
    // Enough pairs to overlap on every processor the test may use, without
    // starving the setters of a machine that runs other tests at the same
    // time (the machine's own count would be far more threads than a
    // process pinned to two processors can run).
    const unsigned pairs = std::max(2u, ProcessorsAvailable() / 2);
    std::vector<std::thread> waiters;
    for (unsigned i = 0; i < pairs; ++i) waiters.emplace_back([] { SetWaitAndCloseRace(5000); });
    for (auto &waiter : waiters) waiter.join();
}

TEST(Events, InvalidHandlesFailWithoutWaiting) {
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(nullptr, kInfinite), kWaitFailed);
    EXPECT_FALSE(CloseHandle(nullptr));
#ifndef _WIN32
    // The POSIX side provides no named events; Windows has them.
    EXPECT_EQ(CreateEventA(nullptr, true, false, "named"), nullptr);
#endif
}

unsigned SHIORI_THREAD_CALL MeasureStack(void *raw) {
    // Touch a frame well beyond a small default stack.
    volatile char big[6u << 20];
    big[0] = 1;
    big[sizeof(big) - 1] = 1;
    *static_cast<int *>(raw) = big[0] + big[sizeof(big) - 1];
    return 0;
}

TEST(ThreadStart, RequestedStackSizeIsGiven) {
    int result = 0;
    std::uintptr_t thread = BeginThreadEx(nullptr, 16u << 20, MeasureStack, &result, 0, nullptr);
    ASSERT_NE(thread, 0u);
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), kInfinite);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    EXPECT_EQ(result, 2);
}

// Each thread's own reading: the processor it is pinned to, or none when
// it may run on several, whatever other threads are pinned to.
TEST(Processors, APinnedThreadNamesItsProcessorAndAFreeOneNone) {
    const std::vector<int> cpus = ProcessorsOfTheProcess();
    ASSERT_FALSE(cpus.empty());
    std::thread([&] {
        for (int cpu : {cpus.back(), cpus.front()}) {
            ASSERT_TRUE(PinThisThread(cpu)) << cpu;
            EXPECT_EQ(SoleProcessor(), cpu);
        }
    }).join();
    const int unpinned = cpus.size() > 1 ? kManyProcessors : cpus.front();
    EXPECT_EQ(SoleProcessor(), unpinned);
    std::thread([&] { EXPECT_EQ(SoleProcessor(), unpinned); }).join();
}

TEST(Sleep, PausesAtLeastTheTimeAsked) {
    auto start = std::chrono::steady_clock::now();
    Sleep(50);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

class Files : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("platform-files-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    HANDLE Open(const std::filesystem::path &p) {
        return CreateFileA(p.string().c_str(), kGenericRead, kFileShareRead, nullptr, kOpenExisting,
                           kFileAttributeNormal, nullptr);
    }
};

TEST_F(Files, ReadsTheWholeFileWithItsSize) {
    const std::string content("line one\r\nwith\0nul\r\n", 20);
    std::ofstream(dir / "f.txt", std::ios::binary) << content;
    HANDLE file = Open(dir / "f.txt");
    ASSERT_NE(file, InvalidHandle());
    DWORD high = 7;
    ASSERT_EQ(GetFileSize(file, &high), content.size());
    EXPECT_EQ(high, 0u);
    std::string buffer(content.size() + 4, 'x');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr));
    EXPECT_EQ(read, content.size());
    EXPECT_EQ(buffer.substr(0, read), content);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Files, MissingFilesAndDirectoriesDoNotOpen) {
    EXPECT_EQ(Open(dir / "absent"), InvalidHandle());
    EXPECT_EQ(Open(dir), InvalidHandle());
}

TEST(GlobalMemory, FixedBlocksAreUsableAddressesEvenForZeroBytes) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
        HGLOBAL block = GlobalAlloc(kGmemFixed, size);
        ASSERT_NE(block, nullptr) << size;
        std::memset(block, 0xAB, size);
        EXPECT_EQ(GlobalFree(block), nullptr);
    }
}

}  // namespace
