// A UTF-8 ghost and a Shift_JIS ghost on the kit, through the module, in an
// ASCII folder and in one named with non-ASCII characters (UTF-8 on POSIX,
// the ANSI code page's bytes on Windows: ゴースト表 in code page 932,
// Grüße in 1252), over two sessions.  Each gets UTF-8 and Shift_JIS
// requests with a Japanese reference and a Japanese ID: every reply is
// right to the byte in the request's charset, and what the first session
// saved comes back equal, in the ghost's encoding, in the second.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

// The Japanese words the ghost and its requests use, in both encodings.
struct Word {
    const char *utf8;
    const char *sjis;
};
const Word kWords[] = {
    {"\xE8\x8A\xB1\xE5\xAD\x90", "\x89\xD4\x8E\x71"},  // 花子
    {"\xE3\x81\x95\xE3\x82\x93\xE3\x80\x81\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",
     "\x82\xB3\x82\xF1\x81\x41\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"},  // さん、こんにちは
    {"\xE9\x81\xB8\xE6\x8A\x9E\xE8\x82\xA2\xE3\x81\xAF\xE3\x81\x84", "\x91\x49\x91\xF0\x8E\x88\x82\xCD\x82\xA2"},  // 選択肢はい
    {"\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88", "\x82\xA2\x82\xA2\x82\xA6"},  // いいえ
    {"\xE3\x81\xAF\xE3\x81\x84", "\x82\xCD\x82\xA2"},                      // はい
    {"\xE3\x80\x81", "\x81\x41"},                                          // 、
};
enum WordIndex { kHanako, kGreeting, kChoice, kNo, kYes, kComma };

// `text` (UTF-8, its non-ASCII made of kWords only) in Shift_JIS.
std::string ToSjis(std::string text) {
    for (const Word &word : kWords)
        for (std::size_t at = text.find(word.utf8); at != std::string::npos; at = text.find(word.utf8, at))
            text.replace(at, std::string(word.utf8).size(), word.sjis), at += std::string(word.sjis).size();
    return text;
}

enum class Charset { Utf8, Sjis };
const char *CharsetName(Charset c) { return c == Charset::Utf8 ? "UTF-8" : "Shift_JIS"; }
std::string In(Charset c, const std::string &utf8) { return c == Charset::Utf8 ? utf8 : ToSjis(utf8); }
std::string W(WordIndex i) { return kWords[i].utf8; }

// The ghost, written in UTF-8; the Shift_JIS one is the same text in
// Shift_JIS under its magic comment.  OnCommunicate joins the reference
// with its own text and saves it; the Japanese ID compares the reference
// with a literal; OnRecall tells what the previous session saved and
// whether it came back in the file's own encoding.
std::string Script(Charset encoding) {
    const std::string text =
        std::string("# encoding: ") + (encoding == Charset::Utf8 ? "utf-8" : "Windows-31J") + "\n" +
        "require 'shiori_kit'\n"
        "class Shiori\n"
        "  include ShioriKit::Ghost\n"
        "  NAME = '" + W(kHanako) + "'\n"
        "  PAUSE_MS = 0\n"
        "  def on_load(dir) = File.write(File.join(dir, 'note.txt'), 'written')\n"
        "  def on_communicate(req)\n"
        "    (save_data['heard'] ||= []) << req.references[0]\n"
        "    \"#{req.references[0]}" + W(kGreeting) + "\"\n"
        "  end\n"
        "  def on_" + W(kChoice) + "(req) = req.references[0] == '" + W(kHanako) + "' ? '" + W(kYes) + "' : '" +
        W(kNo) + "'\n"
        "  def on_recall(req)\n"
        "    heard = save_data.fetch('heard', [])\n"
        "    \"#{heard.join('" + W(kComma) + "')} #{heard.all? { |s| s.encoding == __ENCODING__ }}\"\n"
        "  end\n"
        "end\n";
    return encoding == Charset::Utf8 ? text : ToSjis(text);
}

std::string Request(Charset c, const std::string &id, const std::string &reference) {
    return "GET SHIORI/3.0\r\nCharset: " + std::string(CharsetName(c)) + "\r\nSender: test\r\nID: " + In(c, id) +
           "\r\nReference0: " + In(c, reference) + "\r\n\r\n";
}

std::string Reply(Charset c, const std::string &value) {
    return "SHIORI/3.0 200 OK\r\nCharset: " + std::string(CharsetName(c)) + "\r\nSender: " + In(c, W(kHanako)) +
           "\r\nValue: " + In(c, value) + "\r\n\r\n";
}

// The non-ASCII folder name in the bytes a host passes: the ANSI code
// page's on Windows, UTF-8 on POSIX.
std::string NonAsciiFolder() {
#ifdef _WIN32
    if (::GetACP() == 932) return "\x83\x53\x81\x5B\x83\x58\x83\x67\x95\x5C";  // ゴースト表, ends in 0x5C
    return "Gr\xFC\xDF" "e";                                                  // Grüße in code page 1252
#else
    return "\xE3\x82\xB4\xE3\x83\xBC\xE3\x82\xB9\xE3\x83\x88\xE8\xA1\xA8";     // ゴースト表
#endif
}

// Made and read with the ANSI functions on Windows, as a host names files.
bool MakeFolder(const std::string &path) {
#ifdef _WIN32
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
#else
    return ::mkdir(path.c_str(), 0700) == 0;
#endif
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Case {
    const char *name;
    Charset ghost;
    bool nonAsciiFolder;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The build for code page 932 names its cases apart, so that CTest runs
// each build's cases in its own Wine prefix.
#if defined(SHIORI_EXPECT_CODE_PAGE) && SHIORI_EXPECT_CODE_PAGE == 932
#define KitEncodings KitEncodings932
#define KitEncodingsCodePage KitEncodingsCodePage932
#endif

class KitEncodings : public ::testing::TestWithParam<Case> {};

#ifdef SHIORI_EXPECT_CODE_PAGE
// The Wine prefix gives the code page this build of the test is for.
TEST(KitEncodingsCodePage, IsTheOneThisTestIsFor) { EXPECT_EQ(::GetACP(), SHIORI_EXPECT_CODE_PAGE + 0u); }
#endif

TEST_P(KitEncodings, RepliesInTheRequestsCharsetAndSaveDataRoundTrips) {
    const Case &c = GetParam();
    Ghost parent("", "kit-encodings");
    const std::string folder = parent.path() + (c.nonAsciiFolder ? NonAsciiFolder() : std::string("ghost"));
    ASSERT_TRUE(MakeFolder(folder));
#ifdef _WIN32
    const std::string inside = folder + "\\";
#else
    const std::string inside = folder + "/";
#endif
    std::ofstream(inside + "shiori.rb", std::ios::binary) << Script(c.ghost);

    ModuleHost module(SHIORI_RUBY_MODULE);
    const Charset charsets[] = {Charset::Utf8, Charset::Sjis};
    for (int session = 1; session <= 2; ++session) {
        ASSERT_EQ(module.Load(inside), 1) << ReadAll(inside + "ruby_console.txt");
        // What the previous session saved, as this load read it.
        const std::string recalled = session == 1 ? " true" : W(kHanako) + W(kComma) + W(kHanako) + " true";
        EXPECT_EQ(module.Request(Request(Charset::Utf8, "OnRecall", "")).bytes, Reply(Charset::Utf8, recalled));
        for (Charset charset : charsets) {
            SCOPED_TRACE(std::string("session ") + std::to_string(session) + ", " + CharsetName(charset));
            EXPECT_EQ(module.Request(Request(charset, "OnCommunicate", W(kHanako))).bytes,
                      Reply(charset, W(kHanako) + W(kGreeting)));
            EXPECT_EQ(module.Request(Request(charset, "On" + W(kChoice), W(kHanako))).bytes, Reply(charset, W(kYes)));
            EXPECT_EQ(module.Request(Request(charset, "On" + W(kChoice), "x")).bytes, Reply(charset, W(kNo)));
        }
        EXPECT_EQ(module.Unload(), 1);
        EXPECT_EQ(ReadAll(inside + "ruby_console.txt"), "") << "session " << session;
    }
    EXPECT_EQ(ReadAll(inside + "note.txt"), "written");
    EXPECT_NE(ReadAll(inside + "save_data.json").find("\"heard\""), std::string::npos);
}

const Case kCases[] = {
    {"utf8_ghost_ascii_folder", Charset::Utf8, false},
    {"utf8_ghost_non_ascii_folder", Charset::Utf8, true},
    {"sjis_ghost_ascii_folder", Charset::Sjis, false},
    {"sjis_ghost_non_ascii_folder", Charset::Sjis, true},
};
INSTANTIATE_TEST_SUITE_P(Ghosts, KitEncodings, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
