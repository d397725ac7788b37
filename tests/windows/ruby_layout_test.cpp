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

TEST_P(RubyLayout, TheStandardLibraryIsFoundWhereTheLayoutPutsIt) {
    const Case &c = GetParam();
    Ghost ghost(testing_support::ShioriScript("true", "true", "Time.now.iso8601.size.to_s", "require 'time'"));
    const fs::path here = testing_support::ProgramFolder();
    const fs::path ghostDir = ghost.dir();
    fs::copy_file(here / SHIORI_RUBY_MODULE, ghostDir / SHIORI_RUBY_MODULE);
    switch (c.placement) {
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
    ModuleHost module(ghost.path() + SHIORI_RUBY_MODULE);
    if (c.starts) {
        ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
        EXPECT_EQ(module.Request("x").bytes, "25");
        EXPECT_EQ(module.Unload(), 1);
    } else {
        EXPECT_EQ(module.Load(ghost.path()), 0);
        EXPECT_NE(ghost.Console().find("cannot load such file -- time"), std::string::npos) << ghost.Console();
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

}  // namespace
