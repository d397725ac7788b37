// Failures of the calls the platform layer makes, provoked through its
// table of system calls: the module is linked into this program, and each
// case runs in a child process of its own, because a fault provoked at the
// interpreter's first start must meet a process that has not started one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "include/shiori_module.h"
#include "platform/posix/system_calls.h"
#include "tests/support/child_process.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::Block;
using testing_support::ExitedWith;
using testing_support::ChildEnd;
using testing_support::Ghost;
using testing_support::InChild;
using testing_support::Report;
using testing_support::ShioriScript;

platform::SystemCalls &Calls() { return platform::OverridableSystemCalls(); }

// The calls on the module linked into this program.
int Load(const std::string &dir) { return load(Block(dir), static_cast<long>(dir.size())); }
std::string Request(const std::string &text) {
    long len = static_cast<long>(text.size());
    void *reply = request(Block(text), &len);
    std::string bytes(static_cast<char *>(reply), static_cast<std::size_t>(len));
    std::free(reply);
    return bytes;
}

const std::string kScript = ShioriScript("true", "true", "'read whole'", "puts 'the top level ran'");

// Reads of shiori.rb only: the script is the only file the platform layer
// reads, and the interpreter reads its own files without it.
ssize_t FailingRead(int, void *, std::size_t) {
    errno = EIO;
    return -1;
}
ssize_t ShortRead(int fd, void *buffer, std::size_t bytes) {
    static bool first = true;
    if (!first) return 0;
    first = false;
    return platform::DefaultSystemCalls().read(fd, buffer, bytes / 2);
}

// An open that the system refuses, as it does a file the host's user may
// not read: the ghost is told that, not that there is no shiori.rb.
int DeniedOpen(const char *, int) {
    errno = EACCES;
    return -1;
}

struct ReadFault {
    const char *name;
    ssize_t (*read)(int, void *, std::size_t);
    std::uintmax_t size;  // shiori.rb is made this large, sparse; 0 leaves it the script
    const char *consoleMentions;
    int (*open)(const char *, int) = nullptr;
};

void PrintTo(const ReadFault &f, std::ostream *os) { *os << f.name; }

const ReadFault kReadFaults[] = {
    {"read_fails", FailingRead, 0, " bytes: Input/output error; nothing was evaluated"},
    {"open_denied", nullptr, 0, "opening it failed: Permission denied; nothing was evaluated", DeniedOpen},
    {"read_short", ShortRead, 0, " bytes could be read; nothing was evaluated"},
    // Its low 32 bits the size of the script.
    {"over_4_GiB", nullptr, (std::uintmax_t{1} << 32) + kScript.size(), "it is too large (4294967"},
    // One byte more than the largest script read, 16 bytes short of 2 GiB.
    {"over_the_largest", nullptr, 0x7FFFFFF1u, "it is too large (2147483633 bytes)"},
};

class UnreadableScript : public ::testing::TestWithParam<ReadFault> {};

TEST_P(UnreadableScript, IsAnErrorOnTheConsoleAndNothingIsEvaluated) {
    const ReadFault &f = GetParam();
    ChildEnd end = InChild([&f](Report &r) {
        Ghost ghost(kScript);
        if (f.size != 0) std::filesystem::resize_file(ghost.path() + "shiori.rb", f.size);
        if (f.read) Calls().read = f.read;
        if (f.open) Calls().open = f.open;
        r.Equal(Load(ghost.path()), 0, "load");
        Calls() = platform::DefaultSystemCalls();
        r.Equal(Request("x"), testing_support::kErrorReply, "request");
        // The host is told the same, without the folder's path.
        const std::string critical = Request("GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n");
        r.Check(critical.find(std::string("ErrorDescription: shiori.rb: ")) != std::string::npos &&
                    critical.find(f.consoleMentions) != std::string::npos,
                "reply: " + critical);
        const std::string console = ghost.Console();
        r.Check(console.find("Error in reading shiori.rb:\n" + ghost.path() + "shiori.rb: ") == 0, "console: " + console);
        r.Check(console.find(f.consoleMentions) != std::string::npos, "console: " + console);
        r.Check(console.find("the top level ran") == std::string::npos, "the script ran: " + console);
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableScript, ::testing::ValuesIn(kReadFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The worker's thread start fails, by an error or by an allocation inside
// it that throws: the load fails, no worker is left behind, and the next
// load starts the ghost.
struct StartFault {
    const char *name;
    int (*create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
};

void PrintTo(const StartFault &f, std::ostream *os) { *os << f.name; }

const StartFault kStartFaults[] = {
    {"fails", [](pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }},
    {"throws", [](pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) -> int { throw std::bad_alloc(); }},
    // The thread exists, and its start fails all the same: the thread must
    // not run the worker, whose session the failed start frees.
    {"throws_after_the_thread_exists",
     [](pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) -> int {
         if (platform::DefaultSystemCalls().threadCreate(thread, attr, start, arg) == 0) pthread_detach(*thread);
         throw std::bad_alloc();
     }},
};

class ThreadStart : public ::testing::TestWithParam<StartFault> {};

TEST_P(ThreadStart, ThatFailsLeavesNoWorkerBehind) {
    const StartFault &f = GetParam();
    ChildEnd end = InChild([&f](Report &r) {
        Ghost ghost(kScript);
        Calls().threadCreate = f.create;
        r.Equal(Load(ghost.path()), 0, "load while the start fails");
        r.Equal(Request("x"), testing_support::kErrorReply, "request without a worker");
        r.Equal(unload(), 0, "unload without a worker");
        Calls() = platform::DefaultSystemCalls();
        r.Equal(Load(ghost.path()), 1, "the next load");
        r.Equal(Request("x"), std::string("read whole"), "request");
        r.Equal(unload(), 1, "unload");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, ThreadStart, ::testing::ValuesIn(kStartFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The post of FINISH fails (its message's memory cannot be had) after the
// script's unload answered true: the unload keeps that verdict, the worker
// keeps its session until it can be ended, calls answer as after an
// unload, and the next load ends it and starts the ghost afresh.
void *MallocOnce(std::size_t bytes) {
    static int calls = 0;
    return ++calls == 1 ? platform::DefaultSystemCalls().malloc(bytes) : nullptr;
}

TEST(FinishPost, ThatFailsLeavesTheSessionToTheWorkerUntilTheNextLoadEndsIt) {
    ChildEnd end = InChild([](Report &r) {
        Ghost ghost(kScript);
        r.Equal(Load(ghost.path()), 1, "load");
        r.Equal(Request("x"), std::string("read whole"), "request");
        // The post of ONUNLOAD takes the one allocation; FINISH's fails.
        Calls().malloc = MallocOnce;
        r.Equal(unload(), 1, "unload whose FINISH cannot be posted");
        Calls() = platform::DefaultSystemCalls();
        r.Equal(Request("x"), testing_support::kErrorReply, "request after the unload");
        r.Equal(unload(), 0, "unload after the unload");
        r.Equal(Load(ghost.path()), 1, "the next load");
        r.Equal(ghost.Console(), std::string("the top level ran\n"), "the set-up ran afresh");
        r.Equal(Request("x"), std::string("read whole"), "request");
        r.Equal(unload(), 1, "unload");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

}  // namespace
