// Ghost folders named in the ANSI code page 932 (Shift_JIS), the code page
// of most ghost users, against a real interpreter: run in a Wine prefix of
// their own with a Japanese locale (scripts/test-windows.sh).  The host
// names the folder in ANSI bytes; the script must find its own files, its
// libraries and its console there.  In code page 932 the trail byte of 表
// and ソ is 0x5C, the backslash, so a folder ending in one of them ends in
// a byte that is no separator.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/module_host.h"
#include "tests/support/shiori_reply.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

// Folder names as Shift_JIS bytes.
constexpr char kGhost[] = "\x83\x53\x81\x5B\x83\x58\x83\x67";           // ゴースト
constexpr char kGhostTable[] = "\x83\x53\x81\x5B\x83\x58\x83\x67\x95\x5C";  // ゴースト表
constexpr char kSo[] = "\x83\x5C";                                        // ソ

// 爆発 boom, in UTF-8.
constexpr char kBoom[] = "\xE7\x88\x86\xE7\x99\xBA boom";

enum class Library { None, RequireRelative, Rubylib };

struct Case {
    const char *name;
    const char *folder;
    bool trailingBackslash;
    Library library;
};

const Case kCases[] = {
    {"ghost", kGhost, true, Library::None},
    {"ghost_bare", kGhost, false, Library::None},
    {"ghost_require_relative", kGhost, true, Library::RequireRelative},
    {"ghost_rubylib", kGhost, false, Library::Rubylib},
    {"ghost_table", kGhostTable, true, Library::None},
    {"ghost_table_bare", kGhostTable, false, Library::None},
    {"ghost_table_bare_require_relative", kGhostTable, false, Library::RequireRelative},
    {"ghost_table_rubylib", kGhostTable, true, Library::Rubylib},
    {"so", kSo, true, Library::RequireRelative},
    {"so_bare", kSo, false, Library::None},
    {"so_bare_rubylib", kSo, false, Library::Rubylib},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// What talk answers, and talk_boom's raise.
std::string Talk(const char *answer) {
    return std::string("def talk = '") + answer + "'\ndef talk_boom = raise(\"" + kBoom + "\")\n";
}

// The script answers what it finds of its own files; ID boom raises in the
// library's code (or in shiori.rb without one), for the error's location,
// with a message in UTF-8 while the backtrace's paths are in Windows-31J.
std::string Script(Library library) {
    std::string prelude;
    switch (library) {
    case Library::None: prelude = Talk("none"); break;
    case Library::RequireRelative: prelude = "require_relative 'lib/talk'\n"; break;
    case Library::Rubylib: prelude = "require 'talk'\n"; break;
    }
    return prelude +
           "puts 'console line'\n"
           "class Shiori\n"
           "  def load(dir) = true\n"
           "  def unload = true\n"
           "  def request(text)\n"
           "    return talk_boom if text.include?('ID: boom')\n"
           "    return text if text.start_with?('echo')\n"
           "    [File.exist?(__FILE__), Dir.children(__dir__).sort.join(','), talk].join('|')\n"
           "  end\n"
           "end\n";
}

class CodePage932 : public ::testing::TestWithParam<Case> {};

TEST(CodePage932Prefix, IsTheAnsiCodePage) {
    ASSERT_EQ(::GetACP(), 932u) << "run under Wine with LANG=ja_JP.UTF-8 (scripts/test-windows.sh)";
}

TEST_P(CodePage932, GhostFolderLoadsFindsItsFilesAndWritesItsConsole) {
    ASSERT_EQ(::GetACP(), 932u);
    const Case &c = GetParam();
    Ghost parent("", "cp932");
    const std::string folder = parent.path() + c.folder;
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    const std::string inside = folder + "\\";
    WriteFile(inside + "shiori.rb", Script(c.library));
    std::string children = "ruby_console.txt,shiori.rb";
    if (c.library == Library::RequireRelative) {
        ASSERT_TRUE(::CreateDirectoryA((inside + "lib").c_str(), nullptr));
        WriteFile(inside + "lib\\talk.rb", Talk("talk"));
        children = "lib," + children;
    } else if (c.library == Library::Rubylib) {
        ASSERT_TRUE(::CreateDirectoryA((inside + "rubylib").c_str(), nullptr));
        WriteFile(inside + "rubylib\\talk.rb", Talk("talk"));
        children = "ruby_console.txt,rubylib,shiori.rb";
    }
    // What a name cut at the 0x5C trail byte would run instead.
    WriteFile(folder + "shiori.rb", "class Shiori; def load(d) = true; def request(t) = 'the file beside'; end\n");

    ModuleHost module(SHIORI_RUBY_MODULE);
    ASSERT_EQ(module.Load(c.trailingBackslash ? inside : folder), 1) << ReadAll(inside + "ruby_console.txt");
    const std::string talk = c.library == Library::None ? "none" : "talk";
    EXPECT_EQ(module.Request("files").bytes, "true|" + children + "|" + talk);

    // Shift_JIS bytes whose trail byte is 0x5C cross unchanged.
    const std::string sjis = std::string("echo ") + kGhostTable + kSo;
    EXPECT_EQ(module.Request(sjis).bytes, sjis);

    // The error names the script relative to the ghost folder, first.
    const auto parsed = testing_support::ParseReply(module.Request("GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: boom\r\n\r\n").bytes);
    ASSERT_TRUE(parsed);
    const auto description = parsed->Header("ErrorDescription");
    ASSERT_TRUE(description);
    const std::string where = c.library == Library::None            ? "shiori.rb:2: "
                              : c.library == Library::RequireRelative ? "lib/talk.rb:2: "
                                                                      : "rubylib/talk.rb:2: ";
    EXPECT_EQ(description->rfind(where, 0), 0u) << *description << " does not start with " << where;
    EXPECT_EQ(module.Unload(), 1);

    const std::string text = ReadAll(inside + "ruby_console.txt");
    EXPECT_EQ(text.rfind("console line\r\n", 0), 0u) << "the console: " << text;
    // The report of the raise is whole: its place, its message and class.
    const std::string file = c.library == Library::None ? "shiori.rb" : "talk.rb";
    EXPECT_NE(text.find(file + ":2:in "), std::string::npos) << "the console: " << text;
    EXPECT_NE(text.find(std::string(kBoom) + " (RuntimeError)"), std::string::npos) << "the console: " << text;
    EXPECT_FALSE(Exists(folder + "ruby_console.txt")) << "written beside the folder";
}

INSTANTIATE_TEST_SUITE_P(Folders, CodePage932, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
