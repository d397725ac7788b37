// The error reply, read by a strict parser as hosts read it: its status line
// carries the protocol of the request it answers, and a 3.x request's reply
// to a failing script says what failed, on one line, in the request's
// Charset when that can encode it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module_host.h"
#include "tests/support/shiori_reply.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ParseReply;

// The failure is chosen by the request's ID header or, when it has none,
// by its first line.
const std::string kScript = R"(class Shiori
  def load(dir) = true
  def unload = true
  def request(text)
    case text[/^ID: (.*?)\r$/, 1] || text[/\A[^\r\n]*/]
    when 'raise' then raise ArgumentError, "bad\r\nrequest\x01here"
    when 'nil' then nil
    when 'integer' then 42
    when 'long' then raise 'x' * 5000
    when 'kana' then raise "\xE3\x81\x82\xE3\x81\x84 went wrong"
    when 'accent' then raise "caf\xC3\xA9 closed"
    when 'exit' then exit 3
    when 'throw' then throw :nowhere
    when 'nested' then helper
    when 'circled' then raise "\u2460 and \uFF5E"
    else 'fine'
    end
  end
  def helper = raise(KeyError, 'from a helper')
end
)";

std::string Get3(const std::string &id, const std::string &charset = "UTF-8") {
    return "GET SHIORI/3.0\r\nCharset: " + charset + "\r\nSender: test\r\nID: " + id + "\r\n\r\n";
}

std::string Get2(const std::string &id) { return "GET Sentence SHIORI/2.2\r\nID: " + id + "\r\n\r\n"; }

const std::string kSjisKana = "\x82\xA0\x82\xA2";  // "あい" in Shift_JIS

struct Case {
    const char *name;
    std::string request;
    const char *protocol;
    // Empty: no ErrorLevel or ErrorDescription header at all.  Otherwise the
    // description's exact text.
    std::string description;
    // The reply's Charset header; empty: none (a plain ASCII description).
    std::string charset = "";
};

const Case kScriptFailures[] = {
    {"raise_3x", Get3("raise"), "SHIORI/3.0", "shiori.rb:6: ArgumentError: bad request here"},
    {"nested_frame_3x", Get3("nested"), "SHIORI/3.0", "shiori.rb:19: KeyError: from a helper"},
    {"nil_answer_3x", Get3("nil"), "SHIORI/3.0", "Shiori#request answered NilClass, not a String"},
    {"integer_answer_3x", Get3("integer"), "SHIORI/3.0", "Shiori#request answered Integer, not a String"},
    {"exit_3x", Get3("exit"), "SHIORI/3.0", "shiori.rb:12: SystemExit: exit"},
    {"throw_3x", Get3("throw"), "SHIORI/3.0", "shiori.rb:13: UncaughtThrowError: uncaught throw :nowhere"},
    {"utf8_message_3x", Get3("kana"), "SHIORI/3.0", "shiori.rb:10: RuntimeError: \xE3\x81\x82\xE3\x81\x84 went wrong",
     "UTF-8"},
    {"shift_jis_charset_3x", Get3("kana", "Shift_JIS"), "SHIORI/3.0",
     "shiori.rb:10: RuntimeError: " + kSjisKana + " went wrong", "Shift_JIS"},
    // Windows hosts mean code page 932 by Shift_JIS: it holds these two.
    {"windows_31j_only_3x", Get3("circled", "Shift_JIS"), "SHIORI/3.0",
     "shiori.rb:15: RuntimeError: \x87\x40 and \x81\x60", "Shift_JIS"},
    // An accented letter has no Shift_JIS form: the description stays UTF-8.
    {"charset_cannot_encode_3x", Get3("accent", "Shift_JIS"), "SHIORI/3.0",
     "shiori.rb:11: RuntimeError: caf\xC3\xA9 closed", "UTF-8"},
    {"unknown_charset_3x", Get3("kana", "x-no-such-charset"), "SHIORI/3.0",
     "shiori.rb:10: RuntimeError: \xE3\x81\x82\xE3\x81\x84 went wrong", "UTF-8"},
    {"ascii_in_shift_jis_3x", Get3("raise", "Shift_JIS"), "SHIORI/3.0", "shiori.rb:6: ArgumentError: bad request here"},
    {"raise_2x", Get2("raise"), "SHIORI/2.0", ""},
    {"nil_answer_2x", Get2("nil"), "SHIORI/2.0", ""},
    {"version_handshake_2x", "GET Version SHIORI/2.6\r\nID: raise\r\n\r\n", "SHIORI/2.0", ""},
    {"raise_unreadable", "raise", "SHIORI/3.0", ""},
    {"nil_unreadable", "nil", "SHIORI/3.0", ""},
    {"protocol_not_on_first_line", "nil\r\nSHIORI/2.0\r\n\r\n", "SHIORI/3.0", ""},
};

class ErrorReplies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module = new ModuleHost(SHIORI_RUBY_MODULE);
        ghost = new Ghost(kScript);
        ASSERT_EQ(module->Load(ghost->path()), 1);
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(module->Unload(), 1);
        delete ghost;
        delete module;
    }
    static ModuleHost *module;
    static Ghost *ghost;
};
ModuleHost *ErrorReplies::module = nullptr;
Ghost *ErrorReplies::ghost = nullptr;

// `description` is the whole ErrorDescription, or with `leadOnly` what it
// starts with: where a version words its message its own way (the parser of
// 3.4 reports a syntax error over several lines, with the code), the place
// and the class are what every version gives alike.
void ExpectErrorReply(const std::string &reply, const char *protocol, const std::string &description,
                      const std::string &charset = "", const char *level = "error", bool leadOnly = false) {
    std::string why;
    auto parsed = ParseReply(reply, &why);
    ASSERT_TRUE(parsed) << why << "\nreply: " << reply;
    EXPECT_EQ(parsed->protocol, protocol);
    EXPECT_EQ(parsed->code, 500);
    EXPECT_EQ(parsed->reason, "Internal Server Error");
    EXPECT_EQ(parsed->body, "");
    if (description.empty()) {
        EXPECT_TRUE(parsed->headers.empty()) << reply;
        return;
    }
    std::vector<std::pair<std::string, std::string>> expected;
    if (!charset.empty()) expected.emplace_back("Charset", charset);
    expected.emplace_back("ErrorLevel", level);
    expected.emplace_back("ErrorDescription", description);
    if (leadOnly) {
        const auto given = parsed->Header("ErrorDescription");
        ASSERT_TRUE(given) << reply;
        EXPECT_EQ(given->rfind(description, 0), 0u) << *given << " does not start with " << description;
        expected.back().second = *given;
    }
    EXPECT_EQ(parsed->headers, expected) << reply;
}

TEST_F(ErrorReplies, CarryTheRequestsProtocolAndWhatFailed) {
    for (const Case &c : kScriptFailures) {
        SCOPED_TRACE(c.name);
        ExpectErrorReply(module->Request(c.request).bytes, c.protocol, c.description, c.charset);
        // The ghost serves the next call.
        EXPECT_EQ(module->Request(Get3("other")).bytes, "fine");
    }
}

TEST_F(ErrorReplies, LongDescriptionsAreCutToOneShortLine) {
    std::string why;
    auto parsed = ParseReply(module->Request(Get3("long")).bytes, &why);
    ASSERT_TRUE(parsed) << why;
    auto description = parsed->Header("ErrorDescription");
    ASSERT_TRUE(description);
    EXPECT_LE(description->size(), 300u);
    // The place comes first, so the cut keeps it.
    EXPECT_EQ(description->rfind("shiori.rb:9: RuntimeError: xxxx", 0), 0u) << *description;
    EXPECT_EQ(description->substr(description->size() - 3), "...");
}

// Errors that do not come from a script call: there is no ghost to ask, or
// its set-up made no instance.  The status line still carries the protocol;
// a ghost that did not start says why, critically, to every 3.x request.
// The session whose set-up made no instance ends with the unload, as any
// other does.
struct NotStarted {
    const char *name;
    std::string script;  // empty: no shiori.rb at all
    std::string description;  // "{DIR}" stands for the ghost's folder
    std::string charset = "";
    std::string requestCharset = "UTF-8";
    bool leadOnly = false;  // the description is what it starts with
};

const NotStarted kNotStarted[] = {
    {"top_level_raise", "\n\nraise 'broken at the top level'\n", "shiori.rb:3: RuntimeError: broken at the top level"},
    {"syntax_error", "class Shiori\n  def load(d\nend\n", "shiori.rb:3: SyntaxError: ", "", "UTF-8", true},
    {"missing", "", "no shiori.rb in {DIR}"},
    {"constructor_raises", "class Shiori\n  def initialize = raise(IOError, 'no disk')\nend\n",
     "shiori.rb:2: IOError: no disk"},
    {"constructor_answers_nil", "class Shiori; def self.new = nil; end\n", "Shiori.new answered nil, not an instance"},
    {"no_class", "class Other; end\n", "Shiori.new: NameError: uninitialized constant Shiori"},
    {"kana_in_shift_jis", "# encoding: utf-8\nraise '\xE5\xA3\x8A\xE3\x82\x8C\xE3\x81\x9F'\n",
     "shiori.rb:2: RuntimeError: \x89\xF3\x82\xEA\x82\xBD", "Shift_JIS", "Shift_JIS"},
};

void PrintTo(const NotStarted &c, std::ostream *os) { *os << c.name; }

class GhostsThatDidNotStart : public ::testing::TestWithParam<NotStarted> {};

TEST_P(GhostsThatDidNotStart, SayWhyToEvery3xRequest) {
    const NotStarted &c = GetParam();
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost(c.script);
    std::string description = c.description;
    if (auto at = description.find("{DIR}"); at != std::string::npos) description.replace(at, 5, ghost.path());
    EXPECT_EQ(module.Load(ghost.path()), 0);
    for (int i = 0; i < 2; ++i)
        ExpectErrorReply(module.Request(Get3("OnBoot", c.requestCharset)).bytes, "SHIORI/3.0", description, c.charset,
                         "critical", c.leadOnly);
    ExpectErrorReply(module.Request(Get2("x")).bytes, "SHIORI/2.0", "");
    ExpectErrorReply(module.Request("x").bytes, "SHIORI/3.0", "");
    EXPECT_EQ(module.Unload(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scripts, GhostsThatDidNotStart, ::testing::ValuesIn(kNotStarted),
                         [](const auto &info) { return std::string(info.param.name); });

// A shiori.rb that is there but cannot be opened (here a folder of that
// name) is not reported as missing: the host and the console get the
// system's own reason, and the console the path.
TEST(GhostsThatDidNotStart, SayWhyTheirScriptCannotBeOpened) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost;
    std::filesystem::create_directory(ghost.path() + "shiori.rb");
    EXPECT_EQ(module.Load(ghost.path()), 0);
    std::string why;
    auto parsed = ParseReply(module.Request(Get3("OnBoot")).bytes, &why);
    ASSERT_TRUE(parsed) << why;
    auto description = parsed->Header("ErrorDescription");
    ASSERT_TRUE(description);
    const std::string opening = "shiori.rb: opening it failed: ";
    EXPECT_EQ(description->rfind(opening, 0), 0u) << *description;
    // The system's words follow, then the verdict.
    EXPECT_GT(description->size(), opening.size() + std::string("; nothing was evaluated").size()) << *description;
    EXPECT_EQ(parsed->Header("ErrorLevel").value_or(""), "critical");
    const std::string console = ghost.Console();
    EXPECT_NE(console.find(ghost.path() + "shiori.rb: " + opening.substr(11)), std::string::npos) << console;
    EXPECT_EQ(module.Unload(), 1);
}

TEST(ErrorRepliesWithoutAScript, CarryTheRequestsProtocolOnly) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    struct Request {
        std::string text;
        const char *protocol;
    } requests[] = {{Get3("x"), "SHIORI/3.0"},
                    {Get2("x"), "SHIORI/2.0"},
                    {"x", "SHIORI/3.0"},
                    {"", "SHIORI/3.0"},
                    // Only the first line names the protocol, up to its CR or LF.
                    {"GET x SHIORI/2.6", "SHIORI/2.0"},
                    {"GET Version SHIORI/2.6\nID: SHIORI/3.0", "SHIORI/2.0"},
                    {"GET x\nSHIORI/2.6", "SHIORI/3.0"},
                    {"GET x\rSHIORI/2.6\n", "SHIORI/3.0"},
                    {"GET x\r\nSHIORI/2.6", "SHIORI/3.0"},
                    {std::string(1 << 20, 'x') + " SHIORI/2.6", "SHIORI/2.0"}};
    // Before any load, and after the session ended.
    for (const Request &r : requests) ExpectErrorReply(module.Request(r.text).bytes, r.protocol, "");
    Ghost broken("raise 'broken at the top level'\n");
    EXPECT_EQ(module.Load(broken.path()), 0);
    EXPECT_EQ(module.Unload(), 1);
    for (const Request &r : requests) ExpectErrorReply(module.Request(r.text).bytes, r.protocol, "");
}

}  // namespace
