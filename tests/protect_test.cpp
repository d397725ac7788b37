// The protect helper on its own: whatever ends the protected body, Ruby or
// C++, stops there, comes back as an outcome that names its kind, and leaves
// the interpreter usable; the outcome's report, written when asked for, has
// a heading that names that kind.  The interpreter runs on this test's main
// thread, so this program never loads the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <ruby.h>

#include "script/interpreter.h"

namespace {

namespace rb = script::rb;

// A String that every report goes to, in place of a console.
VALUE g_console = Qnil;

// The interpreter's stack start: a variable of main's, so that every test's
// frame lies between it and the stack's end, where the collector looks for
// the values the tests hold (an Outcome's error among them).
void *g_stackBase = nullptr;

class Protect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(rb::Start(g_stackBase, {}));
        rb_gc_register_address(&g_console);
        ASSERT_TRUE(rb::Protect("setting up the test console", [] {
            rb_eval_string("require 'stringio'");
            g_console = rb_eval_string("$stderr = StringIO.new");
        }));
        rb::SetErrorsVisible(true);
    }
    std::string Console() {
        std::string text;
        rb::Protect("reading the test console", [&] {
            VALUE s = rb_funcall(g_console, rb_intern("string"), 0);
            text.assign(RSTRING_PTR(s), RSTRING_LEN(s));
            rb_funcall(g_console, rb_intern("truncate"), 1, INT2FIX(0));
            rb_funcall(g_console, rb_intern("rewind"), 0);
        });
        return text;
    }
};

struct Case {
    const char *name;
    void (*body)();
    rb::Exit exit;
    // What the report says, in this order; none: it writes nothing.  The
    // frame is written `<main>' up to 3.3, '<main>' from 3.4.
    std::vector<std::string> reportMentions;
    bool hasError;  // the outcome carries the exception object
    const char *cppMessage;  // what the outcome keeps of a C++ exception
};

const std::string kLongMessage(400, 'm');

const Case kCases[] = {
    {"returns", [] { rb_eval_string("1 + 1"); }, rb::Exit::Normal, {}, false, ""},
    {"raise", [] { rb_eval_string("raise ArgumentError, 'no good'"); }, rb::Exit::Exception,
     {"Error in the body:\neval:1:in ", "<main>': no good (ArgumentError)"}, true, ""},
    {"exit", [] { rb_eval_string("exit 3"); }, rb::Exit::SystemExit,
     {"Error in the body (the script called exit):"}, true, ""},
    {"abort", [] { rb_eval_string("abort 'gave up'"); }, rb::Exit::SystemExit, {"gave up"}, true, ""},
    {"throw", [] { rb_eval_string("throw :nowhere"); }, rb::Exit::Throw,
     {"Error in the body (a throw that nothing caught):"}, true, ""},
    {"no_memory", [] { rb_eval_string("'x' * (1 << 62)"); }, rb::Exit::Exception, {"NoMemoryError"}, true, ""},
    {"cpp_exception", [] { throw std::runtime_error("a C++ failure"); }, rb::Exit::CppException,
     {"Error in the body: the module failed: a C++ failure\n"}, false, "a C++ failure"},
    {"cpp_other", [] { throw 42; }, rb::Exit::CppException, {"not a std::exception"}, false,
     "an exception that is not a std::exception"},
    // Kept in the outcome's own room, cut short rather than allocated.
    {"cpp_long_message", [] { throw std::runtime_error(kLongMessage); }, rb::Exit::CppException,
     {"Error in the body: the module failed: mmm"}, false, nullptr},
    {"cpp_bad_alloc", [] { throw std::bad_alloc(); }, rb::Exit::OutOfMemory,
     {"Error: the module ran out of memory, and the call failed."}, false, ""},
};

void ExpectInOrder(const std::string &text, const std::vector<std::string> &parts) {
    if (parts.empty()) {
        EXPECT_EQ(text, "");
    }
    std::size_t at = 0;
    for (const std::string &part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << part << " in order in " << text;
            break;
        }
    }
}

// Protect alone: the outcome says how the body ended, and no report is
// written; the interpreter's error is cleared and it still works.
TEST_F(Protect, StopsEveryKindOfExitAndNamesItInTheOutcome) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        rb::Outcome outcome = rb::Protect("the body", [&] { c.body(); });
        EXPECT_EQ(outcome.exit, c.exit);
        EXPECT_EQ(static_cast<bool>(outcome), c.exit == rb::Exit::Normal);
        EXPECT_EQ(!NIL_P(outcome.error), c.hasError);
        EXPECT_STREQ(outcome.what, "the body");
        if (c.cppMessage != nullptr) {
            EXPECT_STREQ(outcome.cppMessage, c.cppMessage);
        } else {
            const std::string kept = outcome.cppMessage;
            EXPECT_EQ(kept, kLongMessage.substr(0, kept.size()));
            EXPECT_LT(kept.size(), kLongMessage.size());
            EXPECT_GT(kept.size(), 100u);
        }
        // No report (abort writes its own message, as it does anywhere).
        const std::string console = Console();
        EXPECT_EQ(console.find("Error"), std::string::npos) << console;
        EXPECT_TRUE(NIL_P(rb_errinfo()));
        int sum = 0;
        EXPECT_TRUE(rb::Protect("after", [&] { sum = NUM2INT(rb_eval_string("20 + 22")); }));
        EXPECT_EQ(sum, 42);
    }
}

// The report of each outcome, written later, after the interpreter has run
// and collected its garbage: the outcome alone carries what it needs.
TEST_F(Protect, ReportsAnOutcomeUnderAHeadingThatNamesItsKind) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const rb::Outcome outcome = rb::Protect("the body", [&] { c.body(); });
        ASSERT_TRUE(rb::Protect("collecting garbage", [] { rb_eval_string("GC.start"); }));
        rb::Report(outcome);
        ExpectInOrder(Console(), c.reportMentions);
        EXPECT_TRUE(NIL_P(rb_errinfo()));
    }
}

// The two together, as most callers make them: the same report, once.
TEST_F(Protect, ProtectAndReportWritesTheReportOnce) {
    const rb::Outcome outcome =
        rb::ProtectAndReport("the body", [] { rb_eval_string("raise ArgumentError, 'no good'"); });
    EXPECT_EQ(outcome.exit, rb::Exit::Exception);
    const std::string console = Console();
    EXPECT_EQ(console.find("Error in the body:"), 0u) << console;
    EXPECT_EQ(console.find("Error in", 1), std::string::npos) << console;
    EXPECT_NE(console.find("no good (ArgumentError)"), std::string::npos) << console;
}

// Nothing is written while error reports are not visible, nor by a report
// whose writing fails: it leaves no error behind.
TEST_F(Protect, AReportThatCannotBeWrittenIsDropped) {
    const rb::Outcome outcome = rb::Protect("the body", [] { rb_eval_string("raise 'no good'"); });
    rb::SetErrorsVisible(false);
    rb::Report(outcome);
    rb::SetErrorsVisible(true);
    EXPECT_EQ(Console(), "");

    ASSERT_TRUE(rb::Protect("replacing $stderr", [] {
        rb_eval_string("o = Object.new; def o.write(*) = raise(IOError, 'closed'); $stderr = o");
    }));
    rb::Report(outcome);
    EXPECT_TRUE(NIL_P(rb_errinfo()));
    ASSERT_TRUE(rb::Protect("restoring $stderr", [] { rb_gv_set("$stderr", g_console); }));
    EXPECT_EQ(Console(), "");
}

}  // namespace

int main(int argc, char **argv) {
    VALUE stackBase = 0;
    g_stackBase = &stackBase;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
