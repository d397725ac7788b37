// The protect helper on its own: whatever ends the protected body, Ruby or
// C++, stops there, is reported under a heading that names its kind, and
// leaves the interpreter usable.  The interpreter runs on this test's main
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

class Protect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RUBY_INIT_STACK;
        static int stackBase;
        ASSERT_TRUE(rb::Start(&stackBase, {}));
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
    // What the console says, in this order; none: it stays empty.  The
    // frame is written `<main>' up to 3.3, '<main>' from 3.4.
    std::vector<std::string> consoleMentions;
    bool hasError;  // the outcome carries the exception object
};

const Case kCases[] = {
    {"returns", [] { rb_eval_string("1 + 1"); }, rb::Exit::Normal, {}, false},
    {"raise", [] { rb_eval_string("raise ArgumentError, 'no good'"); }, rb::Exit::Exception,
     {"Error in the body:\neval:1:in ", "<main>': no good (ArgumentError)"}, true},
    {"exit", [] { rb_eval_string("exit 3"); }, rb::Exit::SystemExit,
     {"Error in the body (the script called exit):"}, true},
    {"abort", [] { rb_eval_string("abort 'gave up'"); }, rb::Exit::SystemExit, {"gave up"}, true},
    {"throw", [] { rb_eval_string("throw :nowhere"); }, rb::Exit::Throw,
     {"Error in the body (a throw that nothing caught):"}, true},
    {"no_memory", [] { rb_eval_string("'x' * (1 << 62)"); }, rb::Exit::Exception, {"NoMemoryError"}, true},
    {"cpp_exception", [] { throw std::runtime_error("a C++ failure"); }, rb::Exit::CppException,
     {"Error in the body: the module failed: a C++ failure"}, false},
    {"cpp_other", [] { throw 42; }, rb::Exit::CppException, {"not a std::exception"}, false},
    {"cpp_bad_alloc", [] { throw std::bad_alloc(); }, rb::Exit::OutOfMemory,
     {"Error: the module ran out of memory, and the call failed."}, false},
};

TEST_F(Protect, StopsEveryKindOfExitAndNamesIt) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        rb::Outcome outcome = rb::Protect("the body", [&] { c.body(); });
        EXPECT_EQ(outcome.exit, c.exit);
        EXPECT_EQ(static_cast<bool>(outcome), c.exit == rb::Exit::Normal);
        EXPECT_EQ(!NIL_P(outcome.error), c.hasError);
        std::string console = Console();
        if (c.consoleMentions.empty()) EXPECT_EQ(console, "");
        std::size_t at = 0;
        for (const std::string &part : c.consoleMentions) {
            at = console.find(part, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no " << part << " in order in " << console;
                break;
            }
        }
        // The interpreter's error was cleared and it still works.
        EXPECT_TRUE(NIL_P(rb_errinfo()));
        int sum = 0;
        EXPECT_TRUE(rb::Protect("after", [&] { sum = NUM2INT(rb_eval_string("20 + 22")); }));
        EXPECT_EQ(sum, 42);
    }
}

}  // namespace
