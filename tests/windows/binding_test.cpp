// The Windows DLL with its interpreter bound at run time, against the
// stand-in interpreter DLL (stand_in_ruby.cpp): where the interpreter is
// looked for, what the console says when none serves, and the three calls
// crossing the Windows boundary.  Most cases need a process of their own:
// the interpreter DLL is bound once in a process.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

// The folder of this test program, where the build puts the DLLs.
using testing_support::ProgramFolder;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The file an interpreter DLL of this name was loaded from; empty when none is.
std::string LoadedFrom(const char *name) {
    HMODULE dll = GetModuleHandleA(name);
    if (dll == nullptr) return std::string();
    char path[MAX_PATH] = "";
    GetModuleFileNameA(dll, path, MAX_PATH);
    return Lower(path);
}

// What the stand-in was asked, in order; empty when it is not loaded.
std::string Journal(const char *name = "msvcrt-ruby310.dll") {
    HMODULE dll = GetModuleHandleA(name);
    if (dll == nullptr) return std::string();
    auto journal = reinterpret_cast<const char *(*)()>(
        reinterpret_cast<void *>(GetProcAddress(dll, "stand_in_journal")));
    return journal ? journal() : std::string();
}

enum class Where { Carried, Beside, SearchPath };
enum class Variant { Complete, Incomplete };

struct Placement {
    Where where;
    const char *name;
    Variant variant = Variant::Complete;
};

// A ghost folder holding a copy of the module, with stand-in interpreters
// placed as asked, and a folder of its own for the DLL search path.
class Layout {
public:
    Layout() : ghost_(testing_support::ShioriScript("true", "true", "text"), "binding"),
               searchPath_("", "search-path") {
        Copy(ProgramFolder() + SHIORI_RUBY_MODULE, Module());
        SetDllDirectoryA(searchPath_.dir().c_str());
    }
    ~Layout() { SetDllDirectoryA(nullptr); }

    void Place(const Placement &p) {
        std::string from = ProgramFolder() +
                           (p.variant == Variant::Complete ? "stand-in\\" : "stand-in-incomplete\\") +
                           "msvcrt-ruby310.dll";
        Copy(from, Path(p.where, p.name));
    }
    std::string Path(Where where, const std::string &name) const {
        switch (where) {
        case Where::Carried:
            return ghost_.path() + "ruby\\bin\\" + name;
        case Where::Beside:
            return ghost_.path() + name;
        case Where::SearchPath:
            break;
        }
        return searchPath_.path() + name;
    }
    std::string Module() const { return ghost_.path() + SHIORI_RUBY_MODULE; }
    const Ghost &ghost() const { return ghost_; }

private:
    static void Copy(const std::string &from, const std::string &to) {
        CreateDirectoryA(to.substr(0, to.find_last_of('\\')).c_str(), nullptr);
        std::string parent = to.substr(0, to.find_last_of('\\'));
        CreateDirectoryA(parent.substr(0, parent.find_last_of('\\')).c_str(), nullptr);
        CreateDirectoryA(parent.c_str(), nullptr);
        if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
            throw std::runtime_error("cannot copy " + from + " to " + to);
    }

    Ghost ghost_;
    Ghost searchPath_;
};

// --- Where the interpreter is found ---------------------------------------

struct SearchCase {
    const char *name;
    std::vector<Placement> placed;
    Placement expected;
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class SearchOrder : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchOrder, TheFirstUsableInterpreterInOrderIsBoundOwnProcess) {
    const SearchCase &c = GetParam();
    Layout layout;
    for (const Placement &p : c.placed) layout.Place(p);
    ModuleHost module(layout.Module());
    ASSERT_EQ(module.Load(layout.ghost().path()), 1) << layout.ghost().Console();
    EXPECT_EQ(LoadedFrom(c.expected.name), Lower(layout.Path(c.expected.where, c.expected.name)));
    // A file that was tried and set aside is not kept loaded.
    for (const Placement &p : c.placed) {
        if (p.variant == Variant::Incomplete) {
            EXPECT_EQ(GetModuleHandleA(layout.Path(p.where, p.name).c_str()), nullptr) << p.name;
        }
    }
    // The process is set up for the interpreter before the interpreter is.
    EXPECT_EQ(Journal(c.expected.name).rfind("ruby_sysinit;ruby_setup;", 0), 0u) << Journal(c.expected.name);
    EXPECT_EQ(module.Unload(), 1);
}

const char *k310 = "msvcrt-ruby310.dll";
const char *k330 = "msvcrt-ruby330.dll";

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchOrder,
    ::testing::Values(
        SearchCase{"CarriedRubyFirst",
                   {{Where::Carried, k310}, {Where::Beside, k310}, {Where::SearchPath, k310}},
                   {Where::Carried, k310}},
        SearchCase{"ThenBesideTheModule",
                   {{Where::Beside, k310}, {Where::SearchPath, k310}},
                   {Where::Beside, k310}},
        SearchCase{"ThenTheSearchPath", {{Where::SearchPath, k310}}, {Where::SearchPath, k310}},
        SearchCase{"AnIncompleteDllIsSetAside",
                   {{Where::Carried, k310, Variant::Incomplete}, {Where::Beside, k310}},
                   {Where::Beside, k310}},
        SearchCase{"ALaterNameOfTheFamily", {{Where::Beside, k330}}, {Where::Beside, k330}},
        SearchCase{"ThePlaceComesBeforeTheName",
                   {{Where::Beside, k310}, {Where::Carried, k330}},
                   {Where::Carried, k330}}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

// --- When no interpreter serves --------------------------------------------

struct FailureCase {
    const char *name;
    std::vector<Placement> placed;
    const char *reason;  // what the console line says of the first file
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class NoInterpreter : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NoInterpreter, LoadAnswersZeroAndTheConsoleNamesEveryFileTriedInOneLineOwnProcess) {
    const FailureCase &c = GetParam();
    Layout layout;
    for (const Placement &p : c.placed) layout.Place(p);
    ModuleHost module(layout.Module());
    EXPECT_EQ(module.Load(layout.ghost().path()), 0);
    const std::string console = layout.ghost().Console();
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_NE(console.find(c.reason), std::string::npos) << console;
    std::size_t at = 0;
    const std::vector<std::string> tried = {
        layout.Path(Where::Carried, k310), layout.Path(Where::Carried, k330),
        layout.Path(Where::Beside, k310),  layout.Path(Where::Beside, k330),
        std::string(k310) + " on the DLL search path",
        std::string(k330) + " on the DLL search path"};
    for (const std::string &file : tried) {
        std::size_t found = console.find(file, at);
        ASSERT_NE(found, std::string::npos) << file << " in order in " << console;
        at = found;
    }
    // Nothing is left half started: no interpreter DLL stays loaded, a
    // request answers failure and says why, and with no instance to keep,
    // unload ends the session, so that a later load looks for the
    // interpreter again.
    EXPECT_EQ(GetModuleHandleA(k310), nullptr);
    const std::string reply = module.Request("GET SHIORI/3.0\r\n\r\n").bytes;
    EXPECT_EQ(reply.rfind("SHIORI/3.0 500 Internal Server Error\r\nErrorLevel: critical\r\n"
                          "ErrorDescription: no usable Ruby interpreter DLL was found; tried ", 0), 0u) << reply;
    EXPECT_EQ(module.Unload(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoInterpreter,
    ::testing::Values(FailureCase{"NoneAnywhere", {}, "ruby\\bin\\msvcrt-ruby310.dll (not found)"},
                      FailureCase{"OnlyAnIncompleteOne",
                                  {{Where::Carried, k310, Variant::Incomplete}},
                                  "ruby\\bin\\msvcrt-ruby310.dll (lacks rb_gc_register_address)"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// --- An interpreter DLL that something else loaded --------------------------

TEST(LoadedInterpreter, OneLoadedButNotSetUpIsTakenAsItIsOwnProcess) {
    Layout layout;
    layout.Place({Where::Carried, k310});
    layout.Place({Where::SearchPath, k310});
    HMODULE other = LoadLibraryA(layout.Path(Where::SearchPath, k310).c_str());
    ASSERT_NE(other, nullptr);
    ModuleHost module(layout.Module());
    EXPECT_EQ(module.Load(layout.ghost().path()), 1) << layout.ghost().Console();
    EXPECT_EQ(LoadedFrom(k310), Lower(layout.Path(Where::SearchPath, k310)));
    EXPECT_EQ(module.Unload(), 1);
}

TEST(LoadedInterpreter, OneAlreadySetUpByAnotherIsNotDrivenOwnProcess) {
    Layout layout;
    layout.Place({Where::Beside, k310});
    HMODULE other = LoadLibraryA(layout.Path(Where::Beside, k310).c_str());
    ASSERT_NE(other, nullptr);
    auto sysinit = reinterpret_cast<void (*)(int *, char ***)>(
        reinterpret_cast<void *>(GetProcAddress(other, "ruby_sysinit")));
    auto setup = reinterpret_cast<int (*)()>(reinterpret_cast<void *>(GetProcAddress(other, "ruby_setup")));
    int argc = 0;
    char **argv = nullptr;
    sysinit(&argc, &argv);
    ASSERT_EQ(setup(), 0);
    ModuleHost module(layout.Module());
    EXPECT_EQ(module.Load(layout.ghost().path()), 0);
    EXPECT_NE(layout.ghost().Console().find("already runs a Ruby interpreter"), std::string::npos)
        << layout.ghost().Console();
    EXPECT_EQ(Journal().find("Shiori.new"), std::string::npos) << Journal();
}

// --- The three calls across the boundary ------------------------------------

class ThreeCalls : public ::testing::Test {
protected:
    ThreeCalls() { layout.Place({Where::Beside, k310}); }
    Layout layout;
    ModuleHost module{layout.Module()};
};

TEST_F(ThreeCalls, RepliesCrossExactly) {
    ASSERT_EQ(module.Load(layout.ghost().path()), 1) << layout.ghost().Console();
    std::string pattern(8u << 20, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char *name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"empty", "", ""},
        {"one request", "GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n", "GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n"},
        {"high bytes", "\x82\xa0\xff\x80", "\x82\xa0\xff\x80"},
        {"1 MiB", pattern.substr(0, 1u << 20), pattern.substr(0, 1u << 20)},
        {"8 MiB", pattern, pattern},
        {"cut at the first NUL", std::string("ab\0cd", 5), "ab"},
        {"NUL bytes in the reply", "NULS", std::string("x\0y\0\0", 5)},
        {"a String subclass", "SUBCLASS", "sub"},
        {"not a String", "NIL", testing_support::kErrorReply},
    };
    for (const Case &c : cases) {
        ModuleHost::Reply reply = module.Request(c.request);
        EXPECT_FALSE(reply.null) << c.name;
        EXPECT_EQ(reply.bytes.size(), c.reply.size()) << c.name;
        EXPECT_TRUE(reply.bytes == c.reply) << c.name;
    }
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ThreeCalls, VerdictsCross) {
    // The stand-in's load answers false for a directory named so.
    Ghost declining(testing_support::ShioriScript("true", "true", "text"), "decline");
    EXPECT_EQ(module.Load(declining.path()), 0);
    EXPECT_EQ(module.Unload(), 1);
    EXPECT_EQ(module.Unload(), 0);  // no worker any more
    EXPECT_EQ(module.Load(layout.ghost().path()), 1);
    EXPECT_EQ(module.Unload(), 1);
}

using testing_support::BytesInUse;

TEST_F(ThreeCalls, TheModuleReleasesTheHostsBlocks) {
    ASSERT_EQ(module.Load(layout.ghost().path()), 1);
    const std::string big(4u << 20, 'r');
    for (int i = 0; i < 8; ++i) module.Request(big);  // the stand-in's Strings reach their steady state
    std::size_t before = BytesInUse();
    for (int i = 0; i < 8; ++i) module.Request(big);
    EXPECT_LT(BytesInUse(), before + big.size());
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ThreeCalls, TheModuleStaysLoadedAndKeepsItsInterpreterAcrossFreeLibraryOwnProcess) {
    ASSERT_EQ(module.Load(layout.ghost().path()), 1);
    ASSERT_EQ(module.Unload(), 1);
    HMODULE before = GetModuleHandleA(layout.Module().c_str());
    ASSERT_NE(before, nullptr);
    {
        // A host that frees the module and loads it again finds the same one.
        ModuleHost again(layout.Module());
        FreeLibrary(before);  // the reference the fixture's host holds
        FreeLibrary(before);  // and the one `again` holds
        EXPECT_EQ(GetModuleHandleA(layout.Module().c_str()), before);
        ModuleHost third(layout.Module());
        EXPECT_EQ(third.Load(layout.ghost().path()), 1);
        EXPECT_EQ(third.Request("ping").bytes, "ping");
        EXPECT_EQ(third.Unload(), 1);
        LoadLibraryA(layout.Module().c_str());  // give back what the hosts' destructors will free
        LoadLibraryA(layout.Module().c_str());
    }
    const std::string journal = Journal();
    std::size_t setups = 0;
    for (std::size_t at = journal.find("ruby_setup"); at != std::string::npos; at = journal.find("ruby_setup", at + 1))
        ++setups;
    EXPECT_EQ(setups, 1u) << journal;
}

TEST_F(ThreeCalls, TheLoadPathUsesTheWindowsSeparatorOwnProcess) {
    ASSERT_EQ(module.Load(layout.ghost().path()), 1);
    const std::string journal = Journal();
    const std::string root = layout.ghost().path() + "rubylib";
    for (const char *sub : {"", "\\cgi", "\\irb", "\\net", "\\uri", "\\shell", "\\i586-mswin32"})
        EXPECT_NE(journal.find("$LOAD_PATH << " + root + sub + ";"), std::string::npos) << sub << journal;
    EXPECT_NE(journal.find("File.new " + layout.ghost().path() + "ruby_console.txt"), std::string::npos) << journal;
    EXPECT_EQ(module.Unload(), 1);
}

// Some hosts count the NUL that ends the directory's name: the directory is
// the bytes before it, with its separator, and nothing lands beside it.
TEST_F(ThreeCalls, ALengthThatCountsTheNulNamesTheDirectoryBeforeIt) {
    const std::string bytes = layout.ghost().dir() + std::string(1, '\0');
    ASSERT_EQ(module.load(testing_support::Block(bytes), static_cast<long>(bytes.size())), 1);
    const std::string journal = Journal();
    EXPECT_NE(journal.find("File.new " + layout.ghost().path() + "ruby_console.txt"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("File.new " + layout.ghost().dir() + "ruby_console.txt"), std::string::npos) << journal;
    EXPECT_EQ(module.Unload(), 1);
}

}  // namespace
