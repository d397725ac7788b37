// Where a real x86 Ruby may sit beside the module, laid out as a user lays
// it out: the interpreter finds its library relative to its own DLL, one
// folder up from a folder named bin, and the toolchain DLLs it imports in
// bin\ruby_builtin_dlls\ where its version has them (3.3 as built here).
// Each case copies the module and the interpreter (the ruby\bin\ and
// ruby\lib\ beside the tests' module) into a ghost folder of its own; an
// installed one stays where it is, its bin\ on PATH.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/module_host.h"
#include "tests/support/reload_table.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

namespace fs = std::filesystem;

enum class Placement { Carried, BesideWithLibrary, BesideAlone, InstalledOnPath };

struct Case {
    const char *name;
    Placement placement;
    bool starts;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RubyLayout : public ::testing::TestWithParam<Case> {};

// The DLL with its ruby_builtin_dlls\ where the version has one.
void CopyInterpreterDll(const fs::path &bin, const fs::path &to) {
    const std::string dll = testing_support::RealInterpreterDll();
    ASSERT_FALSE(dll.empty()) << "no msvcrt-ruby3X0.dll in " << bin.string();
    fs::copy_file(bin / dll, to / dll);
    if (fs::exists(bin / "ruby_builtin_dlls"))
        fs::copy(bin / "ruby_builtin_dlls", to / "ruby_builtin_dlls", fs::copy_options::recursive);
}

// Copies the module file `module` and the interpreter into the ghost's
// folder as `placement` says.
void Place(Placement placement, const Ghost &ghost, const char *module) {
    const fs::path here = testing_support::ProgramFolder();
    const fs::path ghostDir = ghost.dir();
    fs::copy_file(here / module, ghostDir / module);
    switch (placement) {
    case Placement::Carried:
        fs::copy(here / "ruby", ghostDir / "ruby", fs::copy_options::recursive);
        break;
    case Placement::BesideWithLibrary:
        fs::copy(here / "ruby" / "lib", ghostDir / "lib", fs::copy_options::recursive);
        [[fallthrough]];
    case Placement::BesideAlone:
        CopyInterpreterDll(here / "ruby" / "bin", ghostDir);
        break;
    case Placement::InstalledOnPath: {
        const std::string path = (here / "ruby" / "bin").string() + ";" + std::getenv("PATH");
        ASSERT_TRUE(::SetEnvironmentVariableA("PATH", path.c_str()));
        break;
    }
    }
}

// The library folder's version, "3.4.0" for msvcrt-ruby340.dll.
std::string LibraryVersion() {
    const std::string dll = testing_support::RealInterpreterDll();
    const std::size_t at = dll.find("ruby") + 4;
    return dll.size() < at + 3 ? "" : std::string{dll[at], '.', dll[at + 1], '.', dll[at + 2]};
}

TEST_P(RubyLayout, TheStandardLibraryIsFoundWhereTheLayoutPutsIt) {
    const Case &c = GetParam();
    Ghost ghost(testing_support::ShioriScript("true", "true", "Time.now.iso8601.size.to_s", "require 'time'"));
    Place(c.placement, ghost, SHIORI_RUBY_MODULE);
    ModuleHost module(ghost.path() + SHIORI_RUBY_MODULE);
    if (c.starts) {
        ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
        EXPECT_EQ(module.Request("x").bytes, "25");
        EXPECT_EQ(module.Unload(), 1);
    } else {
        EXPECT_EQ(module.Load(ghost.path()), 0);
        const std::string console = ghost.Console();
        EXPECT_NE(console.find("cannot load such file -- time"), std::string::npos) << console;
        // What is missing, and where the interpreter looked for it, on the
        // console and in the reply, which is made without the library's
        // encodings.
        const std::string looked = "library was not found: looked for " + ghost.path() + "lib\\ruby\\" + LibraryVersion() + "\\";
        EXPECT_NE(console.find(looked), std::string::npos) << console;
        const std::string reply = module.Request("GET SHIORI/3.0\r\nCharset: UTF-8\r\n\r\n").bytes;
        EXPECT_NE(reply.find("ErrorDescription: the Ruby interpreter's " + looked + "; shiori.rb:1: LoadError: "
                             "cannot load such file -- time"),
                  std::string::npos)
            << reply;
        // Nothing of the description's own making.
        for (const char *noise : {"uninitialized constant", "warning"})
            EXPECT_EQ(console.find(noise), std::string::npos) << console;
    }
}

// Own process: the first interpreter bound stays for the process.
INSTANTIATE_TEST_SUITE_P(OwnProcess, RubyLayout,
                         ::testing::Values(Case{"carried_as_ruby_bin_and_lib", Placement::Carried, true},
                                           Case{"beside_with_lib_beside", Placement::BesideWithLibrary, true},
                                           Case{"installed_on_path", Placement::InstalledOnPath, true},
                                           // Without its library the interpreter starts bare.
                                           Case{"beside_alone", Placement::BesideAlone, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A hundred loads in one host process, in each layout the README names:
// the interpreter's library, in the ghost's folder or not, stays the
// interpreter's, and the ghost starts every time as it did the first.
struct ReloadCase {
    const char *name;
    Placement placement;
    bool freeLibrary;  // the host frees the module between loads
};

void PrintTo(const ReloadCase &c, std::ostream *os) { *os << c.name; }

class RubyLayoutReloads : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(RubyLayoutReloads, EveryLoadStartsAsTheFirstDid) {
    const ReloadCase &c = GetParam();
    Ghost ghost("", "reloading");
    testing_support::WriteReloadingGhost(ghost);
    Place(c.placement, ghost, SHIORI_RUBY_NOPAUSE_MODULE);
    testing_support::ExpectEveryLoadLikeTheFirst(
        testing_support::LoadRepeatedly(ghost.path() + SHIORI_RUBY_NOPAUSE_MODULE, ghost, 100, c.freeLibrary));
}

INSTANTIATE_TEST_SUITE_P(
    OwnProcess, RubyLayoutReloads,
    ::testing::Values(ReloadCase{"carried_as_ruby_bin_and_lib", Placement::Carried, false},
                      ReloadCase{"carried_as_ruby_bin_and_lib_freed_between", Placement::Carried, true},
                      ReloadCase{"beside_with_lib_beside", Placement::BesideWithLibrary, false},
                      ReloadCase{"beside_with_lib_beside_freed_between", Placement::BesideWithLibrary, true},
                      ReloadCase{"installed_on_path", Placement::InstalledOnPath, false},
                      ReloadCase{"installed_on_path_freed_between", Placement::InstalledOnPath, true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
