// How the script's answers become verdicts and replies, and how failures in
// the script are contained, through the real module.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kErrorReply;

class ScriptCalls : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

TEST_F(ScriptCalls, LoadVerdictIsOneOnlyForExactlyTrue) {
    struct Case {
        const char *answer;
        int verdict;
    } cases[] = {{"true", 1}, {"1", 0}, {"'true'", 0}, {"nil", 0}, {"false", 0}, {":true", 0}};
    for (const Case &c : cases) {
        Ghost ghost(ShioriScript(c.answer, "true", "''"));
        EXPECT_EQ(module.Load(ghost.path()), c.verdict) << c.answer;
        EXPECT_EQ(module.Unload(), 1) << c.answer;
    }
}

TEST_F(ScriptCalls, DeclinedUnloadKeepsTheWorkerAndAllState) {
    struct Case {
        const char *answer;
        int verdict;
    } cases[] = {{"1", 0}, {"'true'", 0}, {"nil", 0}, {"false", 0}, {"true", 1}};
    for (const Case &c : cases) {
        // The first unload gives the answer under test; any later one agrees.
        Ghost ghost(ShioriScript("@n = 0; true", "@unloads = (@unloads || 0) + 1; @unloads > 1 ? true : " +
                                                     std::string(c.answer),
                                 "@n += 1; \"n=#{@n}\""));
        ASSERT_EQ(module.Load(ghost.path()), 1);
        EXPECT_EQ(module.Request("a").bytes, "n=1");
        EXPECT_EQ(module.Unload(), c.verdict) << c.answer;
        if (c.verdict == 0) {
            EXPECT_EQ(module.Request("b").bytes, "n=2") << c.answer;
            EXPECT_EQ(module.Unload(), 1) << c.answer;
        }
        EXPECT_EQ(module.Request("c").bytes, kErrorReply) << c.answer;
    }
}

// Hosts free the module whatever unload answers and load it again.  After
// an unload that raised, that load runs the ghost's files afresh, so that
// the author's fix on disk runs; an unload that declines keeps the session.
TEST_F(ScriptCalls, LoadAfterARaisingUnloadSetsTheGhostUpAfresh) {
    struct Case {
        const char *unload;
        bool afresh;
    } cases[] = {{"raise 'cannot save'", true}, {"exit 1", true}, {"false", false}, {"nil", false}};
    for (const Case &c : cases) {
        // The first unload gives the answer under test; any later one agrees.
        Ghost ghost(ShioriScript("@loads = (@loads || 0) + 1; true",
                                 std::string("@unloads = (@unloads || 0) + 1; @unloads > 1 ? true : (") + c.unload + ")",
                                 "\"old loads=#{@loads}\""));
        ASSERT_EQ(module.Load(ghost.path()), 1) << c.unload;
        EXPECT_EQ(module.Request("a").bytes, "old loads=1") << c.unload;
        EXPECT_EQ(module.Unload(), 0) << c.unload;
        const std::string console = ghost.Console();
        EXPECT_EQ(console.find("Error in Shiori#unload") != std::string::npos, c.afresh) << console;
        // Until the next load the instance still serves.
        EXPECT_EQ(module.Request("b").bytes, "old loads=1") << c.unload;

        ghost.Write("shiori.rb", ShioriScript("@loads = (@loads || 0) + 1; true", "true", "\"new loads=#{@loads}\""));
        ASSERT_EQ(module.Load(ghost.path()), 1) << c.unload;
        EXPECT_EQ(module.Request("c").bytes, c.afresh ? "new loads=1" : "old loads=2") << c.unload;
        if (c.afresh) {
            EXPECT_EQ(ghost.Console(), "") << "a fresh set-up starts a fresh console";
        }
        EXPECT_EQ(module.Unload(), 1) << c.unload;
    }
}

// The fresh set-up after an unload that raised is the whole of it: the old
// session's threads end, and the new script's pause governs its calls.
TEST_F(ScriptCalls, FreshSetUpAfterARaisingUnloadEndsTheOldThreadsAndReadsThePause) {
    Ghost ghost(ShioriScript("$sleeper = Thread.new { sleep }; true", "raise 'no'", "'old'",
                             "class Shiori; PAUSE_MS = 0; end"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Unload(), 0);
    ghost.Write("shiori.rb", ShioriScript("true", "true", "\"threads=#{Thread.list.size}\"",
                                          "class Shiori; PAUSE_MS = 300; end"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    std::string reply;
    // A lower bound the pause itself defines.
    EXPECT_GE(testing_support::ElapsedMs([&] { reply = module.Request("a").bytes; }), 300.0);
    EXPECT_EQ(reply, "threads=1");
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptCalls, RequestAnswersBecomeRepliesByteForByte) {
    Ghost ghost(ShioriScript("true", "true", "ANSWERS.fetch(text).call", R"(
class Reply < String; end
ANSWERS = {
  'string'   => -> { "SHIORI/3.0 200 OK\r\nValue: hi\r\n\r\n" },
  'empty'    => -> { '' },
  'nul'      => -> { "a\0b\0\0c" },
  'subclass' => -> { Reply.new('from a subclass') },
  'binary'   => -> { (0..255).map(&:chr).join },
  'nil'      => -> { nil },
  'symbol'   => -> { :ok },
  'integer'  => -> { 200 },
  'true'     => -> { true },
  'array'    => -> { ['SHIORI/3.0 200 OK'] },
}
)"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    struct Case {
        const char *request;
        std::string reply;
    } cases[] = {
        {"string", "SHIORI/3.0 200 OK\r\nValue: hi\r\n\r\n"},
        {"empty", ""},
        {"nul", std::string("a\0b\0\0c", 6)},
        {"subclass", "from a subclass"},
        {"binary", allBytes},
        {"nil", kErrorReply},
        {"symbol", kErrorReply},
        {"integer", kErrorReply},
        {"true", kErrorReply},
        {"array", kErrorReply},
    };
    for (const Case &c : cases) {
        auto reply = module.Request(c.request);
        EXPECT_FALSE(reply.null) << c.request;
        EXPECT_EQ(reply.bytes, c.reply) << c.request;
        EXPECT_EQ(reply.bytes.size(), c.reply.size()) << c.request;
    }
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptCalls, RequestReachesTheScriptAsBytesCutAtTheFirstNul) {
    Ghost ghost(ShioriScript("true", "true", "\"#{text.encoding}|#{text.bytesize}|#{text}\""));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    struct Case {
        std::string request;
        std::string reply;
    } cases[] = {
        {std::string("GET\0hidden", 10), "ASCII-8BIT|3|GET"},
        {std::string("\0", 1), "ASCII-8BIT|0|"},
        {"", "ASCII-8BIT|0|"},
        {"\xE3\x81\x82\x82\xA0", "ASCII-8BIT|5|\xE3\x81\x82\x82\xA0"},
    };
    for (const Case &c : cases) EXPECT_EQ(module.Request(c.request).bytes, c.reply);
    EXPECT_EQ(module.Unload(), 1);
}

// A failure at each place a script can fail, of each kind protection must
// contain.  The call answers failure, the failure is on the console, and
// the worker goes on serving.
enum class Place { TopLevel, Constructor, Load, Unload, Request };

std::string PlaceName(Place p);
void PrintTo(Place p, std::ostream *os) { *os << PlaceName(p); }

struct Failure {
    const char *name;
    const char *statement;  // runs once, then the method behaves
    const char *consoleMentions;
};

const Failure kFailures[] = {
    {"raise", "raise 'scripted failure'", "scripted failure (RuntimeError)"},
    {"exit", "exit 3", "SystemExit"},
    {"abort", "abort 'gave up'", "gave up"},
    {"throw", "throw :nowhere", "UncaughtThrowError"},
    {"recursion", "def deep(n) = deep(n + 1); deep(0)", "SystemStackError"},
    {"no_method", "nil.upcase", "NoMethodError"},
#ifdef _WIN32
    // A 32-bit interpreter: 1 << 62 is past its longest String's length.
    {"no_memory", "'x' * ((1 << 31) - 2)", "NoMemoryError"},
#else
    {"no_memory", "'x' * (1 << 62)", "NoMemoryError"},
#endif
    {"orphan_return", "Proc.new { return 1 }.then { |pr| Thread.new { pr.call }.value }", "LocalJumpError"},
    // Own process: the interpreter (3.1) finds the main thread's deadlock
    // once per process; a second one is never detected and waits for ever.
    {"deadlock_OwnProcess", "Queue.new.pop", "No live threads left. Deadlock?"},
};

class ScriptFailures : public ::testing::TestWithParam<std::tuple<Place, Failure>> {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

std::string Once(const char *statement) {
    return std::string("if (@failed ||= 0) == 0 then @failed = 1; ") + statement + " end";
}

TEST_P(ScriptFailures, AreContainedReportedAndTheNextCallWorks) {
    auto [place, failure] = GetParam();
    const std::string fail = Once(failure.statement);
    std::string top = place == Place::TopLevel ? failure.statement : "";
    std::string init = place == Place::Constructor ? fail : "";
    std::string script =
        top + "\nclass Shiori\n  def initialize\n    " + init + "\n  end\n" +
        "  def load(dir)\n    " + (place == Place::Load ? fail : "") + "\n    true\n  end\n" +
        "  def unload\n    " + (place == Place::Unload ? fail : "") + "\n    true\n  end\n" +
        "  def request(text)\n    " + (place == Place::Request ? fail : "") + "\n    'answer'\n  end\nend\n";
    Ghost ghost(script);

    const bool noInstance = place == Place::TopLevel || place == Place::Constructor;
    EXPECT_EQ(module.Load(ghost.path()), noInstance || place == Place::Load ? 0 : 1);
    EXPECT_EQ(module.Request("x").bytes, noInstance || place == Place::Request ? kErrorReply : "answer");
    if (noInstance) {
        // Nothing to call: every call answers failure, and the worker still
        // serves; with no instance to keep, unload ends the session.
        EXPECT_EQ(module.Request("y").bytes, kErrorReply);
        EXPECT_EQ(module.Unload(), 1);
    } else {
        EXPECT_EQ(module.Unload(), place == Place::Unload ? 0 : 1);
        if (place == Place::Unload) {
            EXPECT_EQ(module.Request("y").bytes, "answer");
            EXPECT_EQ(module.Unload(), 1);
        }
    }
    EXPECT_NE(ghost.Console().find(failure.consoleMentions), std::string::npos) << ghost.Console();
}

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

std::string PlaceName(Place p) {
    switch (p) {
    case Place::TopLevel: return "TopLevel";
    case Place::Constructor: return "Constructor";
    case Place::Load: return "Load";
    case Place::Unload: return "Unload";
    case Place::Request: return "Request";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(
    EveryPlaceAndKind, ScriptFailures,
    ::testing::Combine(::testing::Values(Place::TopLevel, Place::Constructor, Place::Load,
                                         Place::Unload, Place::Request),
                       ::testing::ValuesIn(kFailures)),
    [](const auto &info) {
        return PlaceName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

TEST_F(ScriptCalls, ErrorReportNamesTheCallTheScriptFileAndTheLine) {
    Ghost ghost("class Shiori\n  def load(d) = true\n  def unload = true\n  def request(t)\n"
                "    raise ArgumentError, 'bad request'\n  end\nend\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, kErrorReply);
    std::string console = ghost.Console();
    EXPECT_NE(console.find("Shiori#request"), std::string::npos) << console;
    // The frame's method is written `request' up to 3.3, 'Shiori#request'
    // from 3.4: the file, the line, the message and the class are what
    // every version writes alike.
    const std::string place = ghost.path() + "shiori.rb:5:in ";
    const std::size_t at = console.find(place);
    ASSERT_NE(at, std::string::npos) << console;
    const std::string line = console.substr(at, console.find('\n', at) - at);
    EXPECT_NE(line.find("request"), std::string::npos) << line;
    EXPECT_NE(line.find(": bad request (ArgumentError)"), std::string::npos) << line;
    EXPECT_EQ(module.Unload(), 1);
}

// The libraries that a plain `ruby` of each version has, whether they come
// in its standard library (base64, bigdecimal, csv and nkf up to 3.3) or as
// gems installed with it (the same from 3.4), with RubyGems left unloaded.
TEST_F(ScriptCalls, LibrariesThatComeWithTheInterpreterAreRequiredAsInAPlainRuby) {
    Ghost ghost(ShioriScript("true", "true",
                             "[NKF.nkf('-s -W', 'あ').bytes.inspect, Base64.strict_encode64('ok'), "
                             "CSV.parse_line('a,b').join('|'), BigDecimal('1.5').to_s('F'), "
                             "defined?(Gem).inspect].join(' ')",
                             "require 'nkf'\nrequire 'base64'\nrequire 'csv'\nrequire 'bigdecimal'"));
    ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
    EXPECT_EQ(module.Request("x").bytes, "[130, 160] b2s= a|b 1.5 nil");
    EXPECT_EQ(module.Unload(), 1);
}

struct NoInstance {
    const char *name;
    std::string script;  // empty: no shiori.rb at all
    const char *consoleMentions;  // null: the console stays empty
};

const NoInstance kNoInstance[] = {
    {"missing", "", nullptr},
    {"empty", " ", "uninitialized constant Shiori"},
    {"syntax_error", "class Shiori\n  def load(d\nend\n", "SyntaxError"},
    {"no_Shiori_class", "class Other; end\n", "uninitialized constant Shiori"},
    {"new_answers_nil", "class Shiori; def self.new = nil; end\n",
     "Error in Shiori.new:\nit answered nil, not an instance\n"},
    {"cut_at_a_nul", std::string("class Other; end\n\0class Shiori; def load(d)=true; end\n", 55),
     "uninitialized constant Shiori"},
};

void PrintTo(const NoInstance &c, std::ostream *os) { *os << c.name; }

class ScriptsWithoutAnInstance : public ::testing::TestWithParam<NoInstance> {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

// With no instance the worker calls nothing: a call on a non-instance would
// reach Kernel methods, and Kernel#load would run the directory as a file.
// Unload then ends the session, so that the next load sets everything up
// again and finds the corrected script.
TEST_P(ScriptsWithoutAnInstance, AnswerFailureWithoutCallingAnythingAndCanBeStartedAgain) {
    const NoInstance &c = GetParam();
    Ghost ghost(c.script);
    EXPECT_EQ(module.Load(ghost.path()), 0);
    EXPECT_EQ(module.Request("x").bytes, kErrorReply);
    std::string console = ghost.Console();
    if (c.consoleMentions == nullptr) EXPECT_EQ(console, "");
    else EXPECT_NE(console.find(c.consoleMentions), std::string::npos) << console;
    EXPECT_EQ(module.Unload(), 1);
    EXPECT_EQ(module.Request("y").bytes, kErrorReply);

    ghost.Write("shiori.rb", ShioriScript("true", "true", "'corrected'"));
    EXPECT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("z").bytes, "corrected");
    EXPECT_EQ(ghost.Console(), "");
    EXPECT_EQ(module.Unload(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptsWithoutAnInstance, ::testing::ValuesIn(kNoInstance),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
