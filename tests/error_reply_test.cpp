// The error reply, read by a strict parser as hosts read it: its status line
// carries the protocol of the request it answers, and a 3.x request's reply
// to a failing script says what failed, on one line, in the request's
// Charset when that can encode it.
#include <gtest/gtest.h>

#include <string>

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
};

const Case kScriptFailures[] = {
    {"raise_3x", Get3("raise"), "SHIORI/3.0", "ArgumentError: bad request here at shiori.rb:6"},
    {"nested_frame_3x", Get3("nested"), "SHIORI/3.0", "KeyError: from a helper at shiori.rb:18"},
    {"nil_answer_3x", Get3("nil"), "SHIORI/3.0", "Shiori#request answered NilClass, not a String"},
    {"integer_answer_3x", Get3("integer"), "SHIORI/3.0", "Shiori#request answered Integer, not a String"},
    {"exit_3x", Get3("exit"), "SHIORI/3.0", "SystemExit: exit at shiori.rb:12"},
    {"throw_3x", Get3("throw"), "SHIORI/3.0", "UncaughtThrowError: uncaught throw :nowhere at shiori.rb:13"},
    {"utf8_message_3x", Get3("kana"), "SHIORI/3.0", "RuntimeError: \xE3\x81\x82\xE3\x81\x84 went wrong at shiori.rb:10"},
    {"shift_jis_charset_3x", Get3("kana", "Shift_JIS"), "SHIORI/3.0",
     "RuntimeError: " + kSjisKana + " went wrong at shiori.rb:10"},
    // An accented letter has no Shift_JIS form: the description stays UTF-8.
    {"charset_cannot_encode_3x", Get3("accent", "Shift_JIS"), "SHIORI/3.0",
     "RuntimeError: caf\xC3\xA9 closed at shiori.rb:11"},
    {"unknown_charset_3x", Get3("kana", "x-no-such-charset"), "SHIORI/3.0",
     "RuntimeError: \xE3\x81\x82\xE3\x81\x84 went wrong at shiori.rb:10"},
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

void ExpectErrorReply(const std::string &reply, const char *protocol, const std::string &description) {
    std::string why;
    auto parsed = ParseReply(reply, &why);
    ASSERT_TRUE(parsed) << why << "\nreply: " << reply;
    EXPECT_EQ(parsed->protocol, protocol);
    EXPECT_EQ(parsed->code, 500);
    EXPECT_EQ(parsed->reason, "Internal Server Error");
    EXPECT_EQ(parsed->body, "");
    EXPECT_FALSE(parsed->Header("Charset")) << "Charset is not added";
    if (description.empty()) {
        EXPECT_TRUE(parsed->headers.empty()) << reply;
        return;
    }
    ASSERT_EQ(parsed->headers.size(), 2u) << reply;
    EXPECT_EQ(parsed->headers[0], std::make_pair(std::string("ErrorLevel"), std::string("error")));
    EXPECT_EQ(parsed->headers[1].first, "ErrorDescription");
    EXPECT_EQ(parsed->headers[1].second, description);
}

TEST_F(ErrorReplies, CarryTheRequestsProtocolAndWhatFailed) {
    for (const Case &c : kScriptFailures) {
        SCOPED_TRACE(c.name);
        ExpectErrorReply(module->Request(c.request).bytes, c.protocol, c.description);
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
    EXPECT_EQ(description->rfind("RuntimeError: xxxx", 0), 0u) << *description;
    EXPECT_EQ(description->substr(description->size() - 3), "...");
}

// Errors that do not come from a script call: there is no ghost to ask, or
// its set-up made no instance.  The status line still carries the protocol.
// The session whose set-up made no instance ends with the unload, as any
// other does.
TEST(ErrorRepliesWithoutAScript, CarryTheRequestsProtocolOnly) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost broken("raise 'broken at the top level'\n");
    struct Request {
        std::string text;
        const char *protocol;
    } requests[] = {{Get3("x"), "SHIORI/3.0"}, {Get2("x"), "SHIORI/2.0"}, {"x", "SHIORI/3.0"}, {"", "SHIORI/3.0"}};
    for (const Request &r : requests) ExpectErrorReply(module.Request(r.text).bytes, r.protocol, "");
    EXPECT_EQ(module.Load(broken.path()), 0);
    for (const Request &r : requests) ExpectErrorReply(module.Request(r.text).bytes, r.protocol, "");
    EXPECT_EQ(module.Unload(), 1);
}

}  // namespace
