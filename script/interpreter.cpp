#include "script/interpreter.h"

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "script/signals.h"
#include "script/start_arguments.h"

namespace script::rb {
namespace {

bool g_startedHere = false;
bool g_errorsVisible = false;

struct ProtectedCall {
    Body body;
    void *context;
    Exit thrown = Exit::Normal;  // a C++ exception caught here
    char cppWhat[160] = "";      // its what(), copied without allocating
};

void CopyWhat(ProtectedCall *call, const char *what) {
    std::size_t n = 0;
    for (; what != nullptr && what[n] != '\0' && n + 1 < sizeof(call->cppWhat); ++n)
        call->cppWhat[n] = what[n];
    call->cppWhat[n] = '\0';
}

VALUE RunProtected(VALUE raw) {
    auto *call = reinterpret_cast<ProtectedCall *>(raw);
    // A C++ exception must not unwind through the interpreter's frames.
    try {
        call->body(call->context);
    } catch (const std::bad_alloc &) {
        call->thrown = Exit::OutOfMemory;
    } catch (const std::exception &e) {
        call->thrown = Exit::CppException;
        CopyWhat(call, e.what());
    } catch (...) {
        call->thrown = Exit::CppException;
        CopyWhat(call, "an exception that is not a std::exception");
    }
    return Qnil;
}

// UncaughtThrowError, which the library does not export.
VALUE g_uncaughtThrow = Qnil;

// The interpreter's jump tags, as rb_protect reports them.
constexpr int kTagRaise = 6, kTagThrow = 7, kTagFatal = 8;

Exit KindOf(int state, VALUE error) {
    if (state == kTagFatal) return Exit::Fatal;
    if (state == kTagThrow) return Exit::Throw;
    if (state != kTagRaise) return Exit::Jump;
    if (RTEST(rb_obj_is_kind_of(error, rb_eSystemExit))) return Exit::SystemExit;
    if (!NIL_P(g_uncaughtThrow) && RTEST(rb_obj_is_kind_of(error, g_uncaughtThrow))) return Exit::Throw;
    return Exit::Exception;
}

// What the console's heading says after the call's name.
const char *Heading(Exit exit) {
    switch (exit) {
    case Exit::SystemExit: return " (the script called exit)";
    case Exit::Throw: return " (a throw that nothing caught)";
    case Exit::Jump: return " (a break or return out of its block)";
    case Exit::Fatal: return " (the interpreter's fatal error)";
    default: return "";
    }
}

// The out-of-memory report, made before it is needed.
VALUE g_outOfMemoryText = Qnil;

VALUE FullMessage(VALUE error) {
    VALUE options = rb_hash_new();
    rb_hash_aset(options, ID2SYM(rb_intern("highlight")), Qfalse);
    rb_hash_aset(options, ID2SYM(rb_intern("order")), ID2SYM(rb_intern("top")));
    return rb_funcallv_kw(error, rb_intern("full_message"), 1, &options, RB_PASS_KEYWORDS);
}

VALUE ClassName(VALUE error) { return rb_class_name(rb_obj_class(error)); }

// Makes the report's text: class, message and backtrace.  A message or
// backtrace that raises in turn falls back to the class name alone.
VALUE DescribeError(VALUE error) {
    if (!RTEST(rb_obj_is_kind_of(error, rb_eException)))
        return rb_str_new_cstr("the call ended without an exception object\n");
    int state = 0;
    VALUE text = rb_protect(FullMessage, error, &state);
    if (state == 0 && RB_TYPE_P(text, T_STRING)) return text;
    rb_set_errinfo(Qnil);
    text = rb_protect(ClassName, error, &state);
    if (state != 0 || !RB_TYPE_P(text, T_STRING)) {
        rb_set_errinfo(Qnil);
        return rb_str_new_cstr("an exception whose class cannot be named\n");
    }
    return rb_str_cat_cstr(rb_str_dup(text), " (its message could not be read)\n");
}

struct Report {
    const char *what;
    Exit exit;
    VALUE error;
};

VALUE WriteReport(VALUE raw) {
    auto *report = reinterpret_cast<Report *>(raw);
    VALUE text = rb_sprintf("Error in %s%s:\n", report->what, Heading(report->exit));
    rb_str_append(text, DescribeError(report->error));
    rb_io_write(rb_gv_get("$stderr"), text);
    return Qnil;
}

void ReportFailure(const char *what, Exit exit, VALUE error) {
    if (!g_errorsVisible) return;
    Report report{what, exit, error};
    int state = 0;
    rb_protect(WriteReport, reinterpret_cast<VALUE>(&report), &state);
    if (state != 0) rb_set_errinfo(Qnil);
}

struct CppReport {
    const char *what;
    const char *cppWhat;
};

void ReportCppException(const char *what, const char *cppWhat) {
    if (!g_errorsVisible) return;
    CppReport report{what, cppWhat};
    int state = 0;
    rb_protect(
        [](VALUE raw) -> VALUE {
            auto *r = reinterpret_cast<CppReport *>(raw);
            VALUE text = rb_sprintf("Error in %s: the module failed: %s\n", r->what, r->cppWhat);
            return rb_io_write(rb_gv_get("$stderr"), text);
        },
        reinterpret_cast<VALUE>(&report), &state);
    if (state != 0) rb_set_errinfo(Qnil);
}

// Writes the text made at start: no formatting, no new String.
void ReportOutOfMemory() {
    if (!g_errorsVisible || NIL_P(g_outOfMemoryText)) return;
    int state = 0;
    rb_protect([](VALUE text) -> VALUE { return rb_io_write(rb_gv_get("$stderr"), text); },
               g_outOfMemoryText, &state);
    if (state != 0) rb_set_errinfo(Qnil);
}

}  // namespace

bool StartedHere() { return g_startedHere; }

bool AnyInterpreterRunning() { return rb_cObject != 0; }

void PrepareReports();

bool Start(void *stackBase, const std::vector<std::string> &loadPath) {
    signals::SaveHostDispositions();
    if (stackBase != nullptr) ruby_init_stack(static_cast<volatile VALUE *>(stackBase));
    if (ruby_setup() != 0) {
        signals::RestoreHostDispositions();
        return false;
    }
    g_startedHere = true;
    // Entries on the load path before the start is finished come ahead of
    // the standard library.  They are pushed as whole Strings, so a
    // directory name holding the path-list separator stays one entry.
    if (!Protect("setting up the load path", [&] {
            VALUE path = rb_gv_get("$LOAD_PATH");
            for (const std::string &entry : loadPath) rb_ary_push(path, TextString(entry));
        })) {
        signals::RestoreHostDispositions();
        return false;
    }
    StartArguments arguments;
    void *program = ruby_options(arguments.argc(), arguments.argv());
    int status = 0;
    bool finished = ruby_executable_node(program, &status) != 0;
    if (!finished) {
        signals::RestoreHostDispositions();
        return false;
    }
    signals::SettleAfterStart();
    PrepareReports();
    return true;
}

// A jump out of the interpreter skips the frames between it and rb_protect,
// and an address-checking build does not see it: the marks those frames left
// on the stack would flag the next frames built there.  Clears them.
void ForgetAbandonedFrames() {
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
}

Outcome Protect(const char *what, Body body, void *context) {
    ProtectedCall call{body, context};
    int state = 0;
    rb_protect(RunProtected, reinterpret_cast<VALUE>(&call), &state);
    Outcome outcome;
    if (state != 0) {
        // The interpreter jumped out of the frames below this one.
        ForgetAbandonedFrames();
        outcome.error = rb_errinfo();
        rb_set_errinfo(Qnil);
        outcome.exit = KindOf(state, outcome.error);
        ReportFailure(what, outcome.exit, outcome.error);
    } else if (call.thrown == Exit::OutOfMemory) {
        outcome.exit = Exit::OutOfMemory;
        ReportOutOfMemory();
    } else if (call.thrown == Exit::CppException) {
        outcome.exit = Exit::CppException;
        ReportCppException(what, call.cppWhat);
    }
    return outcome;
}

void PrepareReports() {
    if (!NIL_P(g_outOfMemoryText)) return;
    Protect("preparing the error reports", [] {
        g_uncaughtThrow = rb_const_get(rb_cObject, rb_intern("UncaughtThrowError"));
        rb_gc_register_address(&g_uncaughtThrow);
        VALUE text = rb_str_new_cstr("Error: the module ran out of memory, and the call failed.\n");
        rb_obj_freeze(text);
        g_outOfMemoryText = text;
        rb_gc_register_address(&g_outOfMemoryText);
    });
}

void ReportError(const char *what, const std::string &message) {
    if (!g_errorsVisible) return;
    Protect(what, [&] {
        VALUE text = rb_sprintf("Error in %s:\n", what);
        rb_str_cat(text, message.data(), static_cast<long>(message.size()));
        rb_str_cat_cstr(text, "\n");
        rb_io_write(rb_gv_get("$stderr"), text);
    });
}

void SetErrorsVisible(bool visible) { g_errorsVisible = visible; }

VALUE TextString(const char *text) { return rb_str_new_cstr(text); }

VALUE TextString(std::string_view bytes) {
    if (bytes.empty()) return rb_str_new("", 0);  // an empty view may have no address
    const void *nul = std::memchr(bytes.data(), '\0', bytes.size());
    std::size_t length = nul ? static_cast<const char *>(nul) - bytes.data() : bytes.size();
    return rb_str_new(bytes.data(), static_cast<long>(length));
}

VALUE Call(VALUE receiver, ID method, int argc, const VALUE *argv) {
    return rb_funcallv(receiver, method, argc, argv);
}

VALUE Call(VALUE receiver, const char *method, int argc, const VALUE *argv) {
    return Call(receiver, rb_intern(method), argc, argv);
}

VALUE Evaluate(VALUE text, VALUE fileName) {
    VALUE binding = rb_const_get(rb_cObject, rb_intern("TOPLEVEL_BINDING"));
    VALUE args[] = {text, fileName, INT2FIX(1)};
    return rb_funcallv(binding, rb_intern("eval"), 3, args);
}

VALUE Evaluate(const char *text) { return rb_eval_string(text); }

bool IsTrue(VALUE value) { return RB_TYPE_P(value, T_TRUE); }

bool IsString(VALUE value) { return RB_TYPE_P(value, T_STRING); }

std::string_view BytesOf(VALUE string) {
    return std::string_view(RSTRING_PTR(string), static_cast<std::size_t>(RSTRING_LEN(string)));
}

void CollectYoungGarbage() {
    VALUE options = rb_hash_new();
    rb_hash_aset(options, ID2SYM(rb_intern("full_mark")), Qfalse);
    rb_hash_aset(options, ID2SYM(rb_intern("immediate_sweep")), Qtrue);
    rb_funcallv_kw(rb_mGC, rb_intern("start"), 1, &options, RB_PASS_KEYWORDS);
}

void KeepAlive(VALUE *address) { rb_gc_register_address(address); }

}  // namespace script::rb
