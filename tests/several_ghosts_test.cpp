// Several ghosts at once in one host, each from its own copy of the module
// file: the first runs in the host's process, every further one in a helper
// process of its own, and each behaves as if it were alone.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/module_host.h"
#include "tests/support/relay_cases.h"

namespace {

using testing_support::ChildEnd;
using testing_support::ExitedWith;
using testing_support::Ghost;
using testing_support::InChild;
using testing_support::kErrorReply;
using testing_support::ModuleHost;
using testing_support::Report;
using testing_support::ShioriScript;

const char kHelper[] = "shiori-ruby-helper";

std::string FolderOf(const std::string &file) { return std::filesystem::path(file).parent_path().string() + "/"; }

// A copy of a module file in a folder of its own, with the helper beside
// it as a ghost's folder would carry them (or without, when `withHelper`
// is false).
class ModuleCopy {
public:
    explicit ModuleCopy(const std::string &module = SHIORI_RUBY_MODULE, bool withHelper = true)
        : dir_("", "module-copy"), path_(dir_.path() + "copy-of-" + std::filesystem::path(module).filename().string()) {
        std::filesystem::copy_file(module, path_);
        if (withHelper) std::filesystem::copy_file(FolderOf(module) + kHelper, dir_.path() + kHelper);
    }
    const std::string &path() const { return path_; }

private:
    Ghost dir_;
    std::string path_;
};

// A ghost that answers "NAME:" and the request, says its name on the
// console, and answers "pid" with the process it runs in.
std::string NamedScript(const std::string &name) {
    return ShioriScript("true", "true", "text == 'pid' ? Process.pid.to_s : NAME + ':' + text",
                        "NAME = '" + name + "'\nputs NAME");
}

int RequestedPid(ModuleHost &module) { return std::stoi(module.Request("pid").bytes); }

bool ProcessGone(int pid) {
    if (::kill(pid, 0) != 0) return true;
    // A child that ended but that no one reaped yet has ended all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

bool GoneWithin(int pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ProcessGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Three ghosts, three copies: the first in this process, two in helpers.
struct ThreeGhosts {
    ModuleCopy secondCopy, thirdCopy;
    ModuleHost first{SHIORI_RUBY_MODULE}, second{secondCopy.path()}, third{thirdCopy.path()};
    ModuleHost *hosts[3] = {&first, &second, &third};
};

TEST(SeveralGhosts, ThreeCopiesRunThreeGhostsEachAnsweringItsOwn) {
    ThreeGhosts three;
    Ghost a(NamedScript("A")), b(NamedScript("B")), c(NamedScript("C"));
    const Ghost *ghosts[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(three.hosts[i]->Load(ghosts[i]->path()), 1) << i;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(three.hosts[i]->Request("x" + std::to_string(round)).bytes,
                      std::string(1, static_cast<char>('A' + i)) + ":x" + std::to_string(round));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ghosts[i]->Console(), std::string(1, static_cast<char>('A' + i)) + "\n");
    // One ghost in this process, the others in two processes of their own.
    const int pids[3] = {RequestedPid(three.first), RequestedPid(three.second), RequestedPid(three.third)};
    EXPECT_EQ(pids[0], ::getpid());
    EXPECT_NE(pids[1], ::getpid());
    EXPECT_NE(pids[2], ::getpid());
    EXPECT_NE(pids[1], pids[2]);
    for (int i = 2; i >= 0; --i) EXPECT_EQ(three.hosts[i]->Unload(), 1) << i;
    // A helper ends with its ghost.
    EXPECT_TRUE(GoneWithin(pids[1], std::chrono::seconds(2)));
    EXPECT_TRUE(GoneWithin(pids[2], std::chrono::seconds(2)));
}

// A helper started from a host thread that then ends lives on: the host's
// process, not that thread, is what it ends with.
TEST(SeveralGhosts, AHelperOutlivesTheHostThreadThatLoadedIt) {
    ThreeGhosts three;
    Ghost a(NamedScript("A")), b(NamedScript("B"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    int verdict = -1;
    std::thread([&] { verdict = three.second.Load(b.path()); }).join();
    ASSERT_EQ(verdict, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(three.second.Request("x").bytes, "B:x");
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// Every ghost finds the top level as if it were alone: none sees another's
// global, constant or required file.
TEST(SeveralGhosts, AGhostSeesNoGlobalConstantOrLoadedFeatureOfAnother) {
    ThreeGhosts three;
    std::vector<std::unique_ptr<Ghost>> ghosts;
    for (int i = 0; i < 3; ++i) {
        const std::string name(1, static_cast<char>('A' + i));
        ghosts.push_back(std::make_unique<Ghost>(ShioriScript(
            "true", "true", "SEEN",
            "SEEN = [$mark, defined?(MARK), $LOADED_FEATURES.grep(/mark_of_/).map { |f| File.basename(f) }].inspect\n"
            "$mark = '" + name + "'\nMARK = '" + name + "'\nrequire 'mark_of_" + name + "'\n")));
        ghosts.back()->Write("rubylib/mark_of_" + name + ".rb", "MARKED = true\n");
        ASSERT_EQ(three.hosts[i]->Load(ghosts.back()->path()), 1) << i << ghosts.back()->Console();
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three.hosts[i]->Request("x").bytes, "[nil, nil, []]") << i;
    for (int i = 2; i >= 0; --i) EXPECT_EQ(three.hosts[i]->Unload(), 1) << i;
}

// Three host threads call the three ghosts at once; every reply is the
// reply to its own request.
TEST(SeveralGhosts, OverlappingCallsFromThreeThreadsEachGetTheirOwnReply) {
    ModuleCopy firstCopy(SHIORI_RUBY_NOPAUSE_MODULE), secondCopy(SHIORI_RUBY_NOPAUSE_MODULE),
        thirdCopy(SHIORI_RUBY_NOPAUSE_MODULE);
    ModuleHost hosts[3] = {ModuleHost(firstCopy.path()), ModuleHost(secondCopy.path()), ModuleHost(thirdCopy.path())};
    std::vector<std::unique_ptr<Ghost>> ghosts;
    for (int i = 0; i < 3; ++i) {
        ghosts.push_back(std::make_unique<Ghost>(NamedScript(std::string(1, static_cast<char>('A' + i)))));
        ASSERT_EQ(hosts[i].Load(ghosts.back()->path()), 1) << i;
    }
    const std::vector<std::string> failures =
        testing_support::FailuresOfOverlappingCalls({&hosts[0], &hosts[1], &hosts[2]}, 50);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(failures[i], "") << i;
    for (int i = 2; i >= 0; --i) EXPECT_EQ(hosts[i].Unload(), 1) << i;
}

// The first ghost (the one in this process) ends while the others go on;
// a new ghost then starts from a fourth copy, and the first copy's next
// ghost runs beside it.
TEST(SeveralGhosts, TheFirstGhostEndsWhileTheOthersGoOnAndANewOneStarts) {
    ThreeGhosts three;
    Ghost a(NamedScript("A")), b(NamedScript("B")), c(NamedScript("C")), d(NamedScript("D")), e(NamedScript("E"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    ASSERT_EQ(three.second.Load(b.path()), 1);
    ASSERT_EQ(three.third.Load(c.path()), 1);
    ASSERT_EQ(three.first.Unload(), 1);
    EXPECT_EQ(three.first.Request("x").bytes, kErrorReply);
    EXPECT_EQ(three.second.Request("x").bytes, "B:x");
    EXPECT_EQ(three.third.Request("x").bytes, "C:x");
    ModuleCopy fourthCopy;
    ModuleHost fourth(fourthCopy.path());
    ASSERT_EQ(fourth.Load(d.path()), 1);
    EXPECT_EQ(fourth.Request("x").bytes, "D:x");
    EXPECT_EQ(RequestedPid(fourth), ::getpid());
    ASSERT_EQ(three.first.Load(e.path()), 1);
    EXPECT_EQ(three.first.Request("x").bytes, "E:x");
    EXPECT_NE(RequestedPid(three.first), ::getpid());
    EXPECT_EQ(three.second.Request("y").bytes, "B:y");
    EXPECT_EQ(three.third.Request("y").bytes, "C:y");
    EXPECT_EQ(fourth.Request("y").bytes, "D:y");
    for (ModuleHost *host : {&three.first, &fourth, &three.third, &three.second}) EXPECT_EQ(host->Unload(), 1);
}

// Requests and replies cross the helper's pipes byte for byte, from none
// to 64 MiB, NUL bytes and all.
TEST(SeveralGhosts, RelayedRequestsAndRepliesKeepEveryByte) {
    ThreeGhosts three;
    Ghost a(NamedScript("A"));
    // Answers "SIZE" with SIZE bytes of every value; anything else with its
    // size and its first and last bytes.
    Ghost b(ShioriScript("true", "true",
                         "if text =~ /\\A\\d+\\z/ then ((0..255).map(&:chr).join.b * (text.to_i / 256 + 1))[0, text.to_i] "
                         "else \"#{text.bytesize} #{text[0].inspect} #{text[-1].inspect}\" end"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    ASSERT_EQ(three.second.Load(b.path()), 1);
    // Sizes about the bounds of the pipe's small calls and of the shared
    // memory that larger ones cross.
    const std::size_t kMiB = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, kMiB,
                                   4 * kMiB, 4 * kMiB + 1, 64 * kMiB}) {
        std::string expected(size, '\0');
        for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>(i % 256);
        const ModuleHost::Reply reply = three.second.Request(std::to_string(size));
        EXPECT_FALSE(reply.null) << size;
        EXPECT_TRUE(reply.bytes == expected) << size << " bytes asked, " << reply.bytes.size() << " came";
    }
    EXPECT_EQ(three.second.Request("").bytes, "0 nil nil");
    for (const std::size_t size : {std::size_t{65537}, 4 * kMiB, 4 * kMiB + 1, 64 * kMiB}) {
        std::string big(size, 'q');
        big.front() = 'a';
        big.back() = 'z';
        EXPECT_EQ(three.second.Request(big).bytes, std::to_string(size) + " \"a\" \"z\"") << size;
    }
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// A ghost in a helper answers every request exactly as the same ghost in
// the host's process: its own answers of every size, and the module's
// error replies when it raises or answers no String.
TEST(SeveralGhosts, ARelayedGhostAnswersAsTheSameGhostInTheHost) {
    ThreeGhosts three;
    Ghost here(testing_support::kRelayComparisonScript), relayed(testing_support::kRelayComparisonScript);
    ASSERT_EQ(three.first.Load(here.path()), 1);
    ASSERT_EQ(three.second.Load(relayed.path()), 1);
    testing_support::ExpectRelayedRepliesAsInTheHost(three.first, three.second);
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// A relayed reply's block holds one NUL after the reply's bytes, as the
// module's own replies do, whichever way the reply crossed: the pipe
// (small, and larger than the shared memory) or the shared memory.
TEST(SeveralGhosts, RelayedReplyBlocksHoldOneNulAfterTheReplysBytes) {
    ThreeGhosts three;
    Ghost a(NamedScript("A"));
    Ghost b(ShioriScript("true", "true", "'r' * text.to_i"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    ASSERT_EQ(three.second.Load(b.path()), 1);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{1} << 20,
                                   (std::size_t{4} << 20) + 1}) {
        const std::string request = std::to_string(size);
        long len = static_cast<long>(request.size());
        shiori_block reply = three.second.request(testing_support::Block(request), &len);
        ASSERT_NE(reply, nullptr) << size;
        ASSERT_EQ(len, static_cast<long>(size));
        const char *bytes = static_cast<const char *>(reply);
        EXPECT_EQ(std::string(bytes, size), std::string(size, 'r'));
        EXPECT_EQ(bytes[size], '\0') << size;
        module_client::FreeBlock(reply);
    }
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// A helper killed during a call: that call fails at once with a line on
// the ghost's console, and the copy's next load starts a new helper.
TEST(SeveralGhosts, AHelperKilledDuringACallFailsThatCallAndTheNextLoadStartsAnother) {
    ThreeGhosts three;
    Ghost a(NamedScript("A"));
    Ghost b(ShioriScript("true", "true",
                         "case text when 'pid' then Process.pid.to_s "
                         "when 'slow' then File.write(File.join(__dir__, 'inside'), ''); sleep 600 "
                         "else 'B:' + text end"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    ASSERT_EQ(three.second.Load(b.path()), 1);
    const int helper = RequestedPid(three.second);
    std::string slowReply;
    std::thread slow([&] { slowReply = three.second.Request("slow").bytes; });
    while (!std::filesystem::exists(b.path() + "inside")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    slow.join();
    EXPECT_EQ(slowReply, kErrorReply);
    const std::string console = b.Console();
    EXPECT_NE(console.find("was killed by signal 9 during a request"), std::string::npos) << console;
    // Until the next load, nothing runs for the copy.
    EXPECT_EQ(three.second.Request("x").bytes, kErrorReply);
    EXPECT_EQ(three.first.Request("x").bytes, "A:x");
    ASSERT_EQ(three.second.Load(b.path()), 1);
    EXPECT_EQ(three.second.Request("x").bytes, "B:x");
    EXPECT_NE(RequestedPid(three.second), helper);
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// Without the helper beside the copy, its load answers 0 and the console
// says in one line where it looked.
TEST(SeveralGhosts, ACopyWithoutItsHelperSaysWhereItLooked) {
    ModuleCopy bare(SHIORI_RUBY_MODULE, false);
    ModuleHost first(SHIORI_RUBY_MODULE), second(bare.path());
    Ghost a(NamedScript("A")), b(NamedScript("B"));
    ASSERT_EQ(first.Load(a.path()), 1);
    EXPECT_EQ(second.Load(b.path()), 0);
    const std::string console = b.Console();
    const std::string looked = "looked for " + std::filesystem::canonical(FolderOf(bare.path())).string() + "/" + kHelper;
    EXPECT_NE(console.find(looked), std::string::npos) << console;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
    EXPECT_EQ(second.Request("x").bytes, kErrorReply);
    EXPECT_EQ(first.Request("x").bytes, "A:x");
    EXPECT_EQ(first.Unload(), 1);
}

// The processes this process has started and not yet reaped.
std::vector<std::string> Children() {
    std::vector<std::string> children;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(task.path() / "children");
        for (std::string pid; file >> pid;) children.push_back(pid);
    }
    return children;
}

// A load that names no directory, while another copy's ghost runs: it
// answers 0 and touches nothing, with or without the helper beside the
// copy: no file in the working directory, no helper process.
TEST(SeveralGhosts, ALoadThatNamesNoDirectoryTouchesNothingWhileAnotherGhostRuns) {
    for (const bool withHelper : {true, false}) {
        ModuleCopy copy(SHIORI_RUBY_MODULE, withHelper);
        ModuleHost first(SHIORI_RUBY_MODULE), second(copy.path());
        Ghost a(NamedScript("A")), work("", "working-directory");
        ASSERT_EQ(first.Load(a.path()), 1);
        const std::vector<std::string> before = Children();
        const std::filesystem::path cwd = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        const int verdicts = second.Load(std::string(1, '\0')) + second.Load(std::string("\0ghost/", 7));
        std::filesystem::current_path(cwd);
        EXPECT_EQ(verdicts, 0) << "with helper " << withHelper;
        EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "with helper " << withHelper;
        EXPECT_EQ(Children(), before) << "with helper " << withHelper;
        EXPECT_EQ(second.Request("x").bytes, kErrorReply);
        EXPECT_EQ(first.Request("x").bytes, "A:x");
        EXPECT_EQ(first.Unload(), 1);
    }
}

// A host that opens a copy of the module for each of many ghosts: every
// copy opens (none takes the loader's little room for static TLS), and the
// last one's ghost runs beside the first one's.
TEST(SeveralGhosts, FiftyCopiesOpenInOneProcess) {
    std::vector<std::unique_ptr<ModuleCopy>> copies;
    std::vector<std::unique_ptr<ModuleHost>> hosts;
    for (int i = 0; i < 50; ++i) {
        copies.push_back(std::make_unique<ModuleCopy>());
        ASSERT_NO_THROW(hosts.push_back(std::make_unique<ModuleHost>(copies.back()->path()))) << "copy " << i;
    }
    Ghost a(NamedScript("A")), b(NamedScript("B"));
    ASSERT_EQ(hosts.front()->Load(a.path()), 1);
    ASSERT_EQ(hosts.back()->Load(b.path()), 1) << b.Console();
    EXPECT_EQ(hosts.back()->Request("x").bytes, "B:x");
    EXPECT_EQ(hosts.front()->Request("x").bytes, "A:x");
    EXPECT_EQ(hosts.back()->Unload(), 1);
    EXPECT_EQ(hosts.front()->Unload(), 1);
}

// A host that opens a copy by a relative path and then changes directory:
// the copy still finds its helper beside its file.
TEST(SeveralGhosts, ACopyOpenedByARelativePathFindsItsHelperAfterTheHostChangesDirectory) {
    ModuleCopy copy;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(FolderOf(copy.path()));
    ModuleHost first(SHIORI_RUBY_MODULE), second("./" + std::filesystem::path(copy.path()).filename().string());
    std::filesystem::current_path("/");
    Ghost a(NamedScript("A")), b(NamedScript("B"));
    const int loaded = first.Load(a.path()) + second.Load(b.path());
    std::filesystem::current_path(before);
    ASSERT_EQ(loaded, 2) << b.Console();
    EXPECT_EQ(second.Request("x").bytes, "B:x");
    EXPECT_NE(RequestedPid(second), ::getpid());
    EXPECT_EQ(second.Unload(), 1);
    EXPECT_EQ(first.Unload(), 1);
}

// A child that the host forks: the relayed copy's calls answer at once
// there, and the parent's ghost goes on.  A copy whose helper had ended
// starts one of the child's own there (the parent's starting thread is not
// in the child).
TEST(SeveralGhosts, ARelayedCopysCallsInAForkedChildAnswerAtOnce) {
    ThreeGhosts three;
    Ghost a(NamedScript("A")), b(NamedScript("B")), c(NamedScript("C"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    ASSERT_EQ(three.second.Load(b.path()), 1);
    // The third copy had a helper, which ended with its ghost.
    ASSERT_EQ(three.third.Load(c.path()), 1);
    ASSERT_EQ(three.third.Unload(), 1);
    ChildEnd end = InChild([&](Report &r) {
        r.Equal(three.second.Request("x").bytes, kErrorReply, "request");
        r.Equal(three.second.Unload(), 0, "unload");
        r.Equal(three.second.Load(b.path()), 0, "load");
        r.Equal(three.third.Load(c.path()), 1, "a load from a copy without a helper");
        r.Equal(three.third.Request("x").bytes, std::string("C:x"), "its reply");
        r.Equal(three.third.Unload(), 1, "its unload");
    });
    EXPECT_EQ(end.report, "");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(three.second.Request("x").bytes, "B:x");
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// A child that the host forks while one of its threads is inside a relayed
// call: there too the relayed copy's calls answer at once, and the
// parent's call completes.
TEST(SeveralGhosts, ARelayedCopysCallsInAChildForkedDuringACallAnswerAtOnce) {
    ThreeGhosts three;
    Ghost a(NamedScript("A"));
    Ghost b(ShioriScript("true", "true",
                         "if text == 'slow' then File.write(File.join(__dir__, 'inside'), ''); sleep 1; 'slept' "
                         "else 'B:' + text end"));
    ASSERT_EQ(three.first.Load(a.path()), 1);
    ASSERT_EQ(three.second.Load(b.path()), 1);
    std::string slow;
    std::thread caller([&] { slow = three.second.Request("slow").bytes; });
    while (!std::filesystem::exists(b.path() + "inside")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ChildEnd end = InChild([&](Report &r) {
        alarm(30);  // a hang ends the child rather than the test
        r.Equal(three.second.Request("x").bytes, kErrorReply, "request");
        r.Equal(three.second.Unload(), 0, "unload");
        r.Equal(three.second.Load(b.path()), 0, "load");
        r.Equal(three.first.Request("x").bytes, kErrorReply, "the first copy's request");
    });
    caller.join();
    EXPECT_EQ(end.report, "");
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "child status " << end.status << (WIFSIGNALED(end.status) ? " (a signal)" : "");
    EXPECT_EQ(slow, "slept");
    EXPECT_EQ(three.second.Request("x").bytes, "B:x");
    EXPECT_EQ(three.second.Unload(), 1);
    EXPECT_EQ(three.first.Unload(), 1);
}

// The interpreter was started by a copy of another build, whose table of
// entry points has another size: this copy calls none of its entries, and
// runs its ghost in a helper process.  In a process of its own, where that
// copy's record is the earliest.
TEST(SeveralGhostsOwnProcess, ACopyNeverCallsTheTableOfAnotherBuild) {
    void *other = ::dlopen(SHIORI_OTHER_BUILD_COPY, RTLD_NOW);
    ASSERT_NE(other, nullptr) << ::dlerror();
    const auto calls = reinterpret_cast<int (*)()>(::dlsym(other, "other_build_copy_calls"));
    ASSERT_NE(calls, nullptr);
    ModuleCopy copy;
    ModuleHost module(copy.path());
    Ghost b(NamedScript("B"));
    EXPECT_EQ(module.Load(b.path()), 1) << b.Console();
    EXPECT_EQ(module.Request("x").bytes, "B:x");
    EXPECT_NE(RequestedPid(module), ::getpid());
    EXPECT_EQ(module.Unload(), 1);
    EXPECT_EQ(calls(), 0) << "entries of the other build's table were called";
}

// A host that ends with helpers alive, by exit() or killed: no helper is
// left two seconds later, also one whose ghost is inside a call then (it
// reads no pipe, so the pipe's end alone does not end it).
TEST(SeveralGhostsOwnProcess, NoHelperOutlivesItsHost) {
    for (const bool killed : {false, true}) {
        int pids[2];
        ASSERT_EQ(::pipe(pids), 0);
        const pid_t host = ::fork();
        if (host == 0) {
            ::close(pids[0]);
            ThreeGhosts *three = new ThreeGhosts;
            const std::string busy = ShioriScript(
                "true", "true",
                "if text == 'slow' then File.write(File.join(__dir__, 'inside'), ''); sleep 600 end; Process.pid.to_s");
            Ghost *ghosts[3] = {new Ghost(NamedScript("A")), new Ghost(NamedScript("B")), new Ghost(busy)};
            for (int i = 0; i < 3; ++i)
                if (three->hosts[i]->Load(ghosts[i]->path()) != 1) ::_exit(10 + i);
            const int helpers[2] = {RequestedPid(three->second), RequestedPid(three->third)};
            if (killed) {
                std::thread([three] { three->third.Request("slow"); }).detach();
                while (!std::filesystem::exists(ghosts[2]->path() + "inside"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (::write(pids[1], helpers, sizeof helpers) != sizeof helpers) ::_exit(13);
            if (killed) ::pause();
            std::exit(0);
        }
        ::close(pids[1]);
        int helpers[2] = {0, 0};
        ASSERT_EQ(::read(pids[0], helpers, sizeof helpers), static_cast<ssize_t>(sizeof helpers));
        ::close(pids[0]);
        if (killed) ::kill(host, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(host, &status, 0), host);
        if (!killed) {
            EXPECT_TRUE(ExitedWith(status, 0));
        }
        for (const int helper : helpers) EXPECT_TRUE(GoneWithin(helper, std::chrono::seconds(2))) << helper << " killed " << killed;
    }
}

}  // namespace
