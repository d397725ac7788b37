// The ghost kit as a ghost gets it: `require 'shiori_kit'` loads the copy the
// module carries, in every session of the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace {

using testing_support::Contains;
using testing_support::Ghost;
using testing_support::ModuleHost;

// Builds a ghost whose reply shows three things at once: which script ran, how many boots its save
// data has counted, and what require returned. For the greeting "first" the first boot answers
// "first 1 true". The greeting goes into a double-quoted Ruby string unescaped, so it must hold no
// quote, backslash or "#{".
std::string KitGhost(const std::string &greeting) {
    // Ruby's require returns true when it loads the file and false when it was loaded already. The
    // result is kept in a global because it is known while the script loads but is shown later, in
    // on_boot.
    return "$first_require = require('shiori_kit')\n"
           "class Shiori\n  include ShioriKit::Ghost\n"
           "  def on_boot(req)\n"
           "    save_data['boots'] = save_data.fetch('boots', 0) + 1\n"
           "    \"" + greeting + " #{save_data['boots']} #{$first_require}\"\n  end\nend\n";
}

const std::string kBoot = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n";

TEST(Kit, IsRequirableInEverySessionAndKeepsSaveData) {
    // One module serves all three sessions, since the point is what one session leaves behind for
    // the next in the same process.
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost first(KitGhost("first")), second(KitGhost("second"));
    struct Step {
        // A reference, so that the third step returns to the very folder of the first, with the
        // save data in it. The ghosts must outlive the steps.
        const Ghost &ghost;
        std::string value;
    } steps[] = {{first, "first 1"}, {second, "second 1"}, {first, "first 2"}};
    // The second ghost starts at 1 although the first has already counted, so save data isn't
    // shared between ghosts; the first then goes on to 2 from its own file.
    for (const Step &step : steps) {
        ASSERT_EQ(module.Load(step.ghost.path()), 1) << step.ghost.Console();
        const std::string reply = module.Request(kBoot).bytes;
        // Each session gets the kit afresh: the previous session's is gone
        // with the previous ghost's definitions, so require answers true.
        const std::string value = step.value + " true";
        // There is no Sender line because this ghost defines no NAME; compare the table ghost
        // below.
        EXPECT_EQ(reply, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: " + value + "\r\n\r\n");
        EXPECT_EQ(module.Unload(), 1);
        EXPECT_EQ(step.ghost.Console(), "");
    }
    // Read after the last unload, so it shows what is on disk and not what a running session
    // holds.
    EXPECT_NE(first.Read("save_data.json").find("\"boots\": 2"), std::string::npos) << first.Read("save_data.json");
}

// The story of a raising unload hook: the save data is kept, the module says
// it raised, and the fixed script runs at the next load.
TEST(Kit, ARaisingUnloadHookKeepsTheSaveDataAndTheFixRunsAtTheNextLoad) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    // Left without its closing "end", so that the broken script can add a hook to the class and
    // the fixed one can close it at once. Both count with the same code.
    const std::string prelude = "require 'shiori_kit'\nclass Shiori\n  include ShioriKit::Ghost\n"
                                "  def on_boot(req) = (save_data['n'] = save_data.fetch('n', 0) + 1).to_s\n";
    Ghost ghost(prelude + "  def on_unload = raise(IOError, 'hook failed')\nend\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request(kBoot).bytes, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: 1\r\n\r\n");
    // The hook's exception makes the unload answer 0, yet the console and the save data are
    // written all the same, as the next two checks show.
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_NE(ghost.Console().find("Error in Shiori#unload"), std::string::npos) << ghost.Console();
    EXPECT_NE(ghost.Read("save_data.json").find("\"n\": 1"), std::string::npos) << ghost.Read("save_data.json");

    // The script is replaced in the same folder, so the save data of the failed session is what
    // the fixed script starts from.
    ghost.Write("shiori.rb", prelude + "end\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    // The value is 2: the 1 saved in spite of the raising hook, plus this boot. A lost save would
    // give 1 again.
    EXPECT_EQ(module.Request(kBoot).bytes, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: 2\r\n\r\n");
    EXPECT_EQ(module.Unload(), 1);
}

// Each input that once raised, leaked or answered what no host reads, with
// the status line it gets now and what the reply must hold.
const std::string kTableGhost =
    "# encoding: utf-8\n"
    "require 'shiori_kit'\n"
    "class Shiori\n"
    "  include ShioriKit::Ghost\n"
    "  NAME = 'Table'\n"
    "  PAUSE_MS = 0\n"
    "  def on_boot(req) = 'boot'\n"
    "  def on_number(req) = 42\n"
    "  def on_list(req) = [1]\n"
    "  def on_\xE9\x81\xB8\xE6\x8A\x9E\xE8\x82\xA2\xE3\x81\xAF\xE3\x81\x84(req) = 'yes'\n"  // on_選択肢はい
    "  def on_broken(req) = raise(ArgumentError, 'a bug')\n"
    "  def on_mirror(req) = Integer('\xE9\x8F\xA1'.encode('Windows-31J'))\n"  // 鏡
    "  def on_save_cycle(req)\n"
    "    save_data['cycle'] = [1].tap { |a| a << a }\n"
    "    save_now.to_s.tap { save_data.delete('cycle') }\n"
    "  end\n"
    "  def on_save_bytes(req)\n"
    "    save_data['old'] = \"\\xE3\\x81\\x82\".b\n"  // a UTF-8 ghost's text labelled as bytes
    "    save_now.to_s\n"
    "  end\n"
    "end\n";

struct Row {
    const char *name;
    std::string request;
    // Compared whole, without its line end.
    std::string status;                 // the reply's first line
    // When empty, the status line alone is checked, as for the version handshake.
    std::vector<std::string> contains;  // pieces the reply holds
};

// The extra headers go in as they are, so each must end in CR LF; the final CR LF is the empty
// line that ends the request. Nothing is converted: an ID that isn't ASCII must already be in the
// bytes of the charset named.
std::string Get(const std::string &id, const std::string &more = "", const std::string &charset = "UTF-8") {
    return "GET SHIORI/3.0\r\nCharset: " + charset + "\r\nSender: test\r\nID: " + id + "\r\n" + more + "\r\n";
}

// Must stay above the rows, which copy it while the file's globals are set up in order of
// definition.
const std::string kNamed = "Charset: UTF-8\r\nSender: Table\r\n";

// The 11 in shiori.rb:11 is the line of on_broken in the table ghost, so a line added above it
// there changes this row. One external SecurityLevel is enough for a 204, even with a local one
// after it or blanks around the value, and although OnBoot has a handler. Errors about an unusable
// charset are themselves answered in UTF-8. The literal before "Boot" is split because the B would
// otherwise be read as another hex digit of \x88.
const Row kRows[] = {
    {"utf7_charset", Get("OnBoot", "", "UTF-7"), "SHIORI/3.0 400 Bad Request", {kNamed, "UTF-7"}},
    {"utf16_charset", Get("OnBoot", "", "UTF-16"), "SHIORI/3.0 400 Bad Request", {kNamed, "UTF-16"}},
    {"no_id", "GET SHIORI/3.0\r\nCharset: UTF-8\r\n\r\n", "SHIORI/3.0 400 Bad Request", {kNamed, "no ID"}},
    {"external_version_handshake", "GET Version SHIORI/2.6\r\nSecurityLevel: external\r\n\r\n",
     "SHIORI/2.6 204 No Content", {}},
    {"external_resource", Get("name", "SecurityLevel: external\r\n"), "SHIORI/3.0 204 No Content", {kNamed}},
    {"external_with_blanks", Get("OnBoot", "SecurityLevel:  external \r\n"), "SHIORI/3.0 204 No Content", {kNamed}},
    {"external_then_local", Get("OnBoot", "SecurityLevel: external\r\nSecurityLevel: local\r\n"),
     "SHIORI/3.0 204 No Content", {kNamed}},
    {"notify_answered_integer", "NOTIFY SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnNumber\r\n\r\n",
     "SHIORI/3.0 204 No Content", {kNamed}},
    {"notify_answered_array", "NOTIFY SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnList\r\n\r\n",
     "SHIORI/3.0 204 No Content", {kNamed}},
    {"non_ascii_id_reaches_no_other_handler", Get("On\xE3\x82\xA4\xE3\x83\x99\xE3\x83\xB3\xE3\x83\x88" "Boot"),
     "SHIORI/3.0 204 No Content", {kNamed}},  // OnイベントBoot is not OnBoot
    {"non_ascii_id_reaches_its_handler", Get("On\xE9\x81\xB8\xE6\x8A\x9E\xE8\x82\xA2\xE3\x81\xAF\xE3\x81\x84"),
     "SHIORI/3.0 200 OK", {kNamed, "Value: yes\r\n"}},
    {"non_ascii_id_in_shift_jis", Get("On\x91\x49\x91\xF0\x8E\x88\x82\xCD\x82\xA2", "", "Shift_JIS"),
     "SHIORI/3.0 200 OK", {"Charset: Shift_JIS\r\nSender: Table\r\n", "Value: yes\r\n"}},
    {"raising_handler", Get("OnBroken"), "SHIORI/3.0 500 Internal Server Error",
     {kNamed, "ErrorDescription: shiori.rb:11: ArgumentError: a bug\r\n"}},
    {"windows_31j_receiver_shown_as_text", Get("OnMirror"), "SHIORI/3.0 500 Internal Server Error",
     {kNamed, "Integer(): \"\xE9\x8F\xA1\"\r\n"}},
    {"save_of_a_cycle", Get("OnSaveCycle"), "SHIORI/3.0 200 OK", {kNamed, "Value: false\r\n"}},
    {"save_of_the_ghosts_text_as_bytes", Get("OnSaveBytes"), "SHIORI/3.0 200 OK", {kNamed, "Value: true\r\n"}},
};

// GoogleTest finds this by the type's namespace and prints the name in place of the row's raw
// bytes.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class KitAnswers : public ::testing::TestWithParam<Row> {};

TEST_P(KitAnswers, EveryRequestAsDocumented) {
    // The ghost is made anew for each row, so save data from one can't affect another.
    const Row &row = GetParam();
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost(kTableGhost);
    ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
    const std::string reply = module.Request(row.request).bytes;
    // If the reply has no CR LF, find gives npos and the whole reply is compared, which then fails
    // and shows it.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), row.status) << reply;
    for (const std::string &piece : row.contains) EXPECT_TRUE(Contains(reply, piece)) << piece << " in " << reply;
    // The next request works, whatever came before.
    EXPECT_EQ(module.Request(Get("OnBoot")).bytes, "SHIORI/3.0 200 OK\r\n" + kNamed + "Value: boot\r\n\r\n");
    // The unload must succeed too, even after a handler that raised. The cycle handler helps by
    // deleting its entry once save_now has returned false.
    EXPECT_EQ(module.Unload(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, KitAnswers, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
