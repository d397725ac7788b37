// The host's process stays the host's: what a script does with its program
// name, an unload from the host's own exit handler, a base directory whose
// length counts its terminating NUL, and the host's RUBYLIB.  Cases that
// exit, or that set the environment before the interpreter's first start,
// run in a child process of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/module_host.h"
#include "tests/support/program_name_script.h"

namespace {

using testing_support::Block;
using testing_support::ExitedWith;
using testing_support::ChildEnd;
using testing_support::Ghost;
using testing_support::InChild;
using testing_support::ModuleHost;
using testing_support::Report;
using testing_support::ShioriScript;

// ---- The program name ------------------------------------------------------

using testing_support::kProgramNameScript;

TEST(ProgramName, OwnProcessSettingItLeavesTheHostAliveAndTheGhostServing) {
    ChildEnd end = InChild([](Report &r) {
        Ghost ghost(kProgramNameScript);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        const std::string huge(20, 'n');
        const struct {
            const char *request;
            std::string name;  // what $0 reads afterwards
        } cases[] = {
            {"short", "my ghost"},   {"proctitle", "my ghost"},   {"huge", huge},
            {"thread_loop", huge},   {"thread_loop_left", huge},
        };
        for (const auto &c : cases) {
            for (int round = 0; round < 3; ++round) r.Equal(module.Request(c.request).bytes, c.name, c.request);
            r.Equal(module.Request("x").bytes, c.name, std::string("a plain call after ") + c.request);
        }
        r.Equal(module.Unload(), 1, "unload");
        // The next session can set it too.
        r.Equal(module.Load(ghost.path()), 1, "load again");
        r.Equal(module.Request("short").bytes, std::string("my ghost"), "short, next session");
        r.Equal(module.Unload(), 1, "unload again");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

// ---- An unload from the host's own exit handler ---------------------------

// The wait status of a child that runs `body` (which ends by exiting), or
// -1 when it did not end within a minute.
int ExitingChild(const std::function<void()> &body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(99);  // body did not exit
    }
    return testing_support::WaitForChild(pid);
}

const std::string kExitScript = ShioriScript("@dir = dir; true", "File.write(@dir + 'unloaded', 'yes'); true",
                                             "at_exit { File.write(@dir + 'at_exit', 'ran') }; 'ok'");

// The host's side, reachable from an exit handler: the module, and where
// the verdict of the handler's unload is written.
ModuleHost *g_exitModule = nullptr;
std::string g_verdictFile;

void UnloadAtExit() {
    const int verdict = g_exitModule->Unload();
    if (std::FILE *f = std::fopen(g_verdictFile.c_str(), "w")) {
        std::fprintf(f, "%d", verdict);
        std::fclose(f);
    }
}

struct UnloadsWhenDestroyed {
    ~UnloadsWhenDestroyed() { UnloadAtExit(); }
};

enum class ExitHandler { AtExitBeforeOpen, DestructorBeforeOpen, AtExitAfterLoad };

struct ExitCase {
    const char *name;
    ExitHandler handler;
    // The module's exit handler runs first (it was registered after the
    // host's): the session is over when the host's unload comes, which
    // answers 0 at once.  Otherwise the script's unload answers it.
    bool moduleFirst;
};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

class UnloadAtHostExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(UnloadAtHostExit, OwnProcessAnswersAndTheHostExitsWithItsStatus) {
    const ExitCase &c = GetParam();
    Ghost ghost(kExitScript);
    g_verdictFile = ghost.path() + "verdict";
    const int status = ExitingChild([&] {
        if (c.handler == ExitHandler::AtExitBeforeOpen) std::atexit(UnloadAtExit);
        // A function's static: destroyed at exit, in the reverse order of
        // the handlers registered around its construction.
        if (c.handler == ExitHandler::DestructorBeforeOpen) static UnloadsWhenDestroyed unloads;
        g_exitModule = new ModuleHost(SHIORI_RUBY_MODULE);
        if (g_exitModule->Load(ghost.path()) != 1) _exit(2);
        if (c.handler == ExitHandler::AtExitAfterLoad) std::atexit(UnloadAtExit);
        g_exitModule->Request("x");
        std::exit(7);
    });
    ASSERT_NE(status, -1) << "the host did not end";
    EXPECT_TRUE(ExitedWith(status, 7));
    EXPECT_EQ(ghost.Read("verdict"), c.moduleFirst ? "0" : "1");
    EXPECT_EQ(ghost.Read("unloaded"), c.moduleFirst ? "" : "yes");
    EXPECT_EQ(ghost.Read("at_exit"), "ran");
}

const ExitCase kExitCases[] = {
    {"atexit_before_open", ExitHandler::AtExitBeforeOpen, true},
    {"destructor_before_open", ExitHandler::DestructorBeforeOpen, true},
    {"atexit_after_load", ExitHandler::AtExitAfterLoad, false},
};

INSTANTIATE_TEST_SUITE_P(Handlers, UnloadAtHostExit, ::testing::ValuesIn(kExitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A base directory whose length counts a NUL ----------------------------

struct NulCase {
    const char *name;
    bool separator;      // the directory's trailing separator comes before the NUL
    const char *after;   // what follows the NUL
};

void PrintTo(const NulCase &c, std::ostream *os) { *os << c.name; }

class BaseDirectoryNul : public ::testing::TestWithParam<NulCase> {};

// The directory is the bytes up to the first NUL, and nothing is written
// beside it.
TEST_P(BaseDirectoryNul, IsTheBytesUpToIt) {
    const NulCase &c = GetParam();
    Ghost ghost(ShioriScript("File.write(dir + 'seen', dir); true", "true", "'ok'"), "nul");
    ModuleHost module(SHIORI_RUBY_MODULE);
    std::string bytes = (c.separator ? ghost.path() : ghost.dir()) + std::string(1, '\0') + c.after;
    EXPECT_EQ(module.load(Block(bytes), static_cast<long>(bytes.size())), 1) << ghost.Console();
    EXPECT_EQ(ghost.Read("seen"), ghost.path());
    EXPECT_EQ(module.Request("x").bytes, "ok");
    EXPECT_EQ(module.Unload(), 1);
    const std::filesystem::path dir(ghost.dir());
    for (const auto &entry : std::filesystem::directory_iterator(dir.parent_path())) {
        const bool named_after_it = entry.path().filename().string().rfind(dir.filename().string(), 0) == 0;
        EXPECT_FALSE(named_after_it && entry.path() != dir) << "written beside the directory: " << entry.path();
    }
}

const NulCase kNulCases[] = {
    {"strlen_plus_one", false, ""},
    {"strlen_plus_one_with_separator", true, ""},
    {"bytes_after_it", false, "rubbish/"},
};

INSTANTIATE_TEST_SUITE_P(Lengths, BaseDirectoryNul, ::testing::ValuesIn(kNulCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A NUL first names no directory: load answers 0 and touches no file.
TEST(BaseDirectoryNulFirst, NamesNoDirectory) {
    Ghost ghost(ShioriScript("true", "true", "'ok'"));
    const std::string cwdConsole = (std::filesystem::current_path() / "ruby_console.txt").string();
    const bool consoleBefore = std::filesystem::exists(cwdConsole);
    ModuleHost module(SHIORI_RUBY_MODULE);
    std::string bytes = std::string(1, '\0') + ghost.path();
    EXPECT_EQ(module.load(Block(bytes), static_cast<long>(bytes.size())), 0);
    EXPECT_EQ(std::filesystem::exists(cwdConsole), consoleBefore);
    EXPECT_EQ(ghost.Console(), "");
}

// ---- The host's RUBYLIB ------------------------------------------------------

// A host that sets RUBYLIB for its own Ruby does not change the ghost's
// code: the ghost's load path is the module's.
TEST(HostEnvironment, OwnProcessRubylibDoesNotReachTheGhost) {
    Ghost foreign("", "foreign");
    foreign.Write("json.rb", "FOREIGN_JSON = true\n");
    Ghost ghost(ShioriScript("true", "true", R"(
    require 'json'
    [defined?(FOREIGN_JSON).inspect, $LOAD_PATH.any? { |p| p.include?('shiori-foreign') },
     defined?(JSON.generate).inspect, $LOAD_PATH.first == __dir__ + '/rubylib'].join(' '))"));
    ChildEnd end = InChild([&](Report &r) {
        const std::string lib = "::" + foreign.dir() + "::" + foreign.path() + "lib:";
        setenv("RUBYLIB", lib.c_str(), 1);
        ModuleHost module(SHIORI_RUBY_MODULE);
        r.Equal(module.Load(ghost.path()), 1, "load");
        r.Equal(module.Request("x").bytes, std::string("nil false \"method\" true"), "what the ghost sees");
        r.Equal(module.Unload(), 1, "unload");
        r.Equal(std::string(getenv("RUBYLIB")), lib, "the host's environment");
    });
    EXPECT_TRUE(ExitedWith(end.status, 0));
    EXPECT_EQ(end.report, "");
}

}  // namespace
