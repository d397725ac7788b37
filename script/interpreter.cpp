#include "script/interpreter.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/platform.h"
#include "script/embedded_ruby.h"
#include "script/load_marks.h"
#include "script/signals.h"
#include "script/start_arguments.h"

namespace script::rb {
namespace {

bool g_startedHere = false;
bool g_errorsVisible = false;

// nil, true and false, asked of the interpreter once it has started.
ruby::Constants g_constants;

// What the reports and the calls need, asked of the interpreter once it has
// started (PrepareReports) and kept reachable.  0 until then.
VALUE g_stringClass = 0;
VALUE g_exceptionClass = 0;
VALUE g_systemExitClass = 0;
VALUE g_uncaughtThrowClass = 0;  // UncaughtThrowError
// String#bytesize as it was at the start: no subclass or script can change
// what it answers.
VALUE g_byteSize = 0;
// A lambda that answers an exception's report: script/ruby/full_message.rb,
// made at the first report.
VALUE g_fullMessage = 0;
// A lambda that collects the young generation at once, made at its first use.
VALUE g_collectYoung = 0;
ID g_idCall = 0;
ID g_idBindCall = 0;

constexpr const char *kCollectYoung = "-> { GC.start(full_mark: false, immediate_sweep: true) }";

struct ProtectedCall {
    Body body;
    void *context;
    Outcome *outcome;  // where a C++ exception caught here is noted
};

// Copies a C++ exception's what() into the outcome, without allocating.
void CopyMessage(Outcome *outcome, const char *message) {
    std::size_t n = 0;
    for (; message != nullptr && message[n] != '\0' && n + 1 < sizeof(outcome->cppMessage); ++n)
        outcome->cppMessage[n] = message[n];
    outcome->cppMessage[n] = '\0';
}

VALUE RunProtected(VALUE raw) {
    auto *call = reinterpret_cast<ProtectedCall *>(raw);
    // A C++ exception must not unwind through the interpreter's frames.
    try {
        call->body(call->context);
    } catch (const std::bad_alloc &) {
        call->outcome->exit = Exit::OutOfMemory;
    } catch (const std::exception &e) {
        call->outcome->exit = Exit::CppException;
        CopyMessage(call->outcome, e.what());
    } catch (...) {
        call->outcome->exit = Exit::CppException;
        CopyMessage(call->outcome, "an exception that is not a std::exception");
    }
    return g_constants.nil;
}

// Whether `object` is an instance of `klass` (or of a subclass); false while
// the class is not known yet, and for a variable that nothing was stored in
// (0, which is no object the interpreter gave).
bool IsKindOf(VALUE object, VALUE klass) {
    return object != 0 && Test(klass) && IsTrue(Api().rb_obj_is_kind_of(object, klass));
}

// The interpreter's jump tags, as rb_protect reports them.
constexpr int kTagRaise = 6, kTagThrow = 7, kTagFatal = 8;

Exit KindOf(int state, VALUE error) {
    if (state == kTagFatal) return Exit::Fatal;
    if (state == kTagThrow) return Exit::Throw;
    if (state != kTagRaise) return Exit::Jump;
    if (IsKindOf(error, g_systemExitClass)) return Exit::SystemExit;
    if (IsKindOf(error, g_uncaughtThrowClass)) return Exit::Throw;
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
VALUE g_outOfMemoryText = 0;

VALUE FullMessage(VALUE error) {
    return Api().rb_funcallv(EvaluateOnce(&g_fullMessage, kFullMessage), g_idCall, 1, &error);
}

VALUE ClassName(VALUE error) { return Api().rb_class_name(Api().rb_obj_class(error)); }

// Makes the report's text: class, message and backtrace.  A message or
// backtrace that raises in turn falls back to the class name alone.
VALUE DescribeError(VALUE error) {
    const ruby::Functions &api = Api();
    if (!IsKindOf(error, g_exceptionClass))
        return api.rb_str_new_cstr("the call ended without an exception object\n");
    int state = 0;
    VALUE text = g_idCall != 0 ? api.rb_protect(FullMessage, error, &state) : 0;
    if (state == 0 && IsString(text)) return text;
    api.rb_set_errinfo(Nil());
    state = 0;
    text = api.rb_protect(ClassName, error, &state);
    if (state != 0 || !IsString(text)) {
        api.rb_set_errinfo(Nil());
        return api.rb_str_new_cstr("an exception whose class cannot be named\n");
    }
    return api.rb_str_cat_cstr(api.rb_str_dup(text), " (its message could not be read)\n");
}

// "Error in <what><detail>:" and the line end, as a new String.
VALUE ReportHeading(const char *what, const char *detail, const char *after) {
    const ruby::Functions &api = Api();
    VALUE text = api.rb_str_new_cstr("Error in ");
    api.rb_str_cat_cstr(text, what);
    api.rb_str_cat_cstr(text, detail);
    api.rb_str_cat_cstr(text, after);
    return text;
}

VALUE WriteToErrors(VALUE text) { return Api().rb_io_write(Api().rb_gv_get("$stderr"), text); }

// A Ruby failure's report: the heading names its kind, then the
// exception's class, message and backtrace.
VALUE WriteFailure(VALUE raw) {
    const auto *outcome = reinterpret_cast<const Outcome *>(raw);
    VALUE text = ReportHeading(outcome->what, Heading(outcome->exit), ":\n");
    Api().rb_str_append(text, DescribeError(outcome->error));
    return WriteToErrors(text);
}

// A C++ exception's report, on one line.
VALUE WriteCppException(VALUE raw) {
    const auto *outcome = reinterpret_cast<const Outcome *>(raw);
    VALUE text = ReportHeading(outcome->what, ": the module failed: ", outcome->cppMessage);
    Api().rb_str_cat_cstr(text, "\n");
    return WriteToErrors(text);
}

// Writes the text made at start: no formatting, no new String.
VALUE WriteOutOfMemory(VALUE) { return WriteToErrors(g_outOfMemoryText); }

void PrepareReports();

// Only where the environment has RUBYLIB: the lambda is not made otherwise.
void ForgetHostLibraryPath(std::size_t ours) {
    ProtectAndReport("leaving RUBYLIB out of the load path", [&] {
        const ruby::Functions &api = Api();
        VALUE name = TextString("RUBYLIB");
        if (!Test(Call(api.rb_const_get(*api.rb_cObject, api.rb_intern("ENV")), "[]", 1, &name))) return;
        VALUE count = Integer(static_cast<long>(ours));
        Call(Evaluate(kForgetHostLibraryPath), g_idCall, 1, &count);
    });
}

}  // namespace

bool StartedHere() { return g_startedHere; }

bool AnyInterpreterRunning() { return ruby::InterpreterSetUpInProcess(); }

bool Bind(std::string *failure) { return ruby::Bind(failure); }

bool Start(void *stackBase, const std::vector<std::string> &loadPath) {
    const ruby::Functions &api = Api();
    signals::SaveHostDispositions();
    // The process's own set-up for the interpreter comes first.  It may
    // replace the arguments it is given (with the process's command line),
    // so it is given its own, not the start's.
    int processArgc = 0;
    char **processArgv = nullptr;
    ruby::SetUpProcess(&processArgc, &processArgv);
    if (stackBase != nullptr) api.ruby_init_stack(static_cast<volatile VALUE *>(stackBase));
    MarkLoadStep("before_ruby_setup");
    const bool setUp = api.ruby_setup() == 0;
    signals::KeepStartMask();
    MarkLoadStep("ruby_setup");
    if (!setUp) {
        signals::RestoreHostDispositions();
        return false;
    }
    g_startedHere = true;
    // Entries on the load path before the start is finished come ahead of
    // the standard library.  They are pushed as whole Strings, so a
    // directory name holding the path-list separator stays one entry.
    if (!ProtectAndReport("setting up the load path", [&] {
            VALUE path = api.rb_gv_get("$LOAD_PATH");
            for (const std::string &entry : loadPath) api.rb_ary_push(path, TextString(entry));
        })) {
        signals::RestoreHostDispositions();
        return false;
    }
    StartArguments &arguments = StartArguments::ForTheInterpreter();
    void *program = api.ruby_options(arguments.argc(), arguments.argv());
    int status = 0;
    bool finished = api.ruby_executable_node(program, &status) != 0;
    MarkLoadStep("ruby_options");
    if (!finished) {
        signals::RestoreHostDispositions();
        return false;
    }
    g_constants = ruby::AskConstants();
    // The entries pushed before the start carry no encoding yet: the
    // encoding of file names can be looked up only now.  Entries of plain
    // ASCII read the same in every encoding and stay as pushed: any change
    // to the load path makes the interpreter resolve every entry again at
    // the next require, a lookup per folder of each (tens of milliseconds
    // under Wine).
    ProtectAndReport("setting up the load path", [&] {
        VALUE path = api.rb_gv_get("$LOAD_PATH");
        for (std::size_t i = 0; i < loadPath.size(); ++i) {
            const std::string &entry = loadPath[i];
            if (std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return c < 0x80; })) continue;
            VALUE at[] = {Integer(static_cast<long>(i)), TextString(entry)};
            if (!Test(Call(Call(path, "[]", 1, at), "==", 1, &at[1]))) continue;
            at[1] = PathString(entry);
            Call(path, "[]=", 2, at);
        }
    });
    signals::SettleAfterStart();
    PrepareReports();
    ForgetHostLibraryPath(loadPath.size());
    MarkLoadStep("start");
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
    const ruby::Functions &api = Api();
    Outcome outcome;
    outcome.what = what != nullptr ? what : "";
    outcome.error = Nil();
    ProtectedCall call{body, context, &outcome};
    int state = 0;
    api.rb_protect(RunProtected, reinterpret_cast<VALUE>(&call), &state);
    if (state != 0) {
        // The interpreter jumped out of the frames below this one.
        ForgetAbandonedFrames();
        outcome.error = api.rb_errinfo();
        api.rb_set_errinfo(Nil());
        outcome.exit = KindOf(state, outcome.error);
    }
    return outcome;
}

void Report(const Outcome &outcome) {
    if (!g_errorsVisible) return;
    VALUE (*write)(VALUE) = nullptr;
    switch (outcome.exit) {
    case Exit::Normal: return;
    case Exit::OutOfMemory:
        if (!Test(g_outOfMemoryText)) return;
        write = WriteOutOfMemory;
        break;
    case Exit::CppException: write = WriteCppException; break;
    default: write = WriteFailure; break;
    }
    int state = 0;
    Api().rb_protect(write, reinterpret_cast<VALUE>(&outcome), &state);
    if (state != 0) Api().rb_set_errinfo(Nil());
}

namespace {

void PrepareReports() {
    if (Test(g_outOfMemoryText)) return;
    ProtectAndReport("preparing the error reports", [] {
        const ruby::Functions &api = Api();
        for (VALUE *kept : {&g_stringClass, &g_exceptionClass, &g_systemExitClass, &g_uncaughtThrowClass,
                            &g_byteSize, &g_outOfMemoryText})
            KeepAlive(kept);
        g_idCall = api.rb_intern("call");
        g_idBindCall = api.rb_intern("bind_call");
        g_stringClass = ClassNamed("String");
        g_exceptionClass = ClassNamed("Exception");
        g_systemExitClass = ClassNamed("SystemExit");
        g_uncaughtThrowClass = ClassNamed("UncaughtThrowError");
        VALUE bytesize = api.rb_id2sym(api.rb_intern("bytesize"));
        g_byteSize = Call(g_stringClass, "instance_method", 1, &bytesize);
        VALUE text = api.rb_str_new_cstr("Error: the module ran out of memory, and the call failed.\n");
        api.rb_obj_freeze(text);
        g_outOfMemoryText = text;
    });
}

}  // namespace

void ReportError(const char *what, const std::string &message) {
    if (!g_errorsVisible) return;
    ProtectAndReport(what, [&] {
        const ruby::Functions &api = Api();
        VALUE text = ReportHeading(what, "", ":\n");
        api.rb_str_cat(text, message.data(), static_cast<long>(message.size()));
        api.rb_str_cat_cstr(text, "\n");
        WriteToErrors(text);
    });
}

void SetErrorsVisible(bool visible) { g_errorsVisible = visible; }

VALUE Nil() { return g_constants.nil; }
VALUE True() { return g_constants.trueValue; }
VALUE False() { return g_constants.falseValue; }

bool IsNil(VALUE value) { return value == g_constants.nil && value != 0; }

bool Test(VALUE value) { return value != 0 && value != g_constants.nil && value != g_constants.falseValue; }

VALUE TextString(const char *text) { return Api().rb_str_new_cstr(text); }

VALUE TextString(std::string_view bytes) {
    if (bytes.empty()) return Api().rb_str_new("", 0);  // an empty view may have no address
    const void *nul = std::memchr(bytes.data(), '\0', bytes.size());
    std::size_t length = nul ? static_cast<const char *>(nul) - bytes.data() : bytes.size();
    return Api().rb_str_new(bytes.data(), static_cast<long>(length));
}

VALUE PathString(std::string_view bytes) {
    VALUE text = TextString(bytes);
    // Encoding objects live as long as the interpreter.
    static VALUE encoding = 0;
    if (encoding == 0) {
        // The host's bytes are in the encoding of file names: on Windows the
        // ANSI code page's, which the interpreter's 'filesystem' is not.
        // Its converter is loaded now, at the start, not at the first name
        // that needs it; UTF-8 and ASCII names need none.
        const std::string find = "(Encoding.find('" + platform::PathEncodingName() +
                                 "') rescue Encoding.find('filesystem'))";
        encoding = Evaluate((find + ".tap { |e| Encoding::Converter.new(e, Encoding::UTF_8) unless "
                                    "[Encoding::UTF_8, Encoding::US_ASCII].include?(e) rescue nil }")
                                .c_str());
        KeepAlive(&encoding);
    }
    // force_encoding relabels the String itself.
    if (!IsNil(encoding)) Call(text, "force_encoding", 1, &encoding);
    return text;
}

VALUE Call(VALUE receiver, ID method, int argc, const VALUE *argv) {
    return Api().rb_funcallv(receiver, method, argc, argv);
}

VALUE Call(VALUE receiver, const char *method, int argc, const VALUE *argv) {
    return Call(receiver, Api().rb_intern(method), argc, argv);
}

VALUE Evaluate(VALUE text, VALUE fileName) {
    const ruby::Functions &api = Api();
    VALUE binding = api.rb_const_get(*api.rb_cObject, api.rb_intern("TOPLEVEL_BINDING"));
    VALUE args[] = {text, fileName, Integer(1)};
    return api.rb_funcallv(binding, api.rb_intern("eval"), 3, args);
}

VALUE Evaluate(const char *text) { return Api().rb_eval_string(text); }

VALUE EvaluateOnce(VALUE *slot, const char *text) {
    if (*slot != 0) return *slot;
    KeepAlive(slot);
    *slot = Nil();
    *slot = Evaluate(text);
    return *slot;
}

bool IsTrue(VALUE value) { return value == g_constants.trueValue && value != 0; }

bool IsString(VALUE value) { return IsKindOf(value, g_stringClass); }

std::string_view BytesOf(VALUE string) {
    const ruby::Functions &api = Api();
    VALUE size = Test(g_byteSize) ? api.rb_funcallv(g_byteSize, g_idBindCall, 1, &string)
                                  : Call(string, "bytesize");
    const long length = api.rb_num2long(size);
    volatile VALUE held = string;
    const char *bytes = api.rb_string_value_ptr(&held);
    return std::string_view(bytes, static_cast<std::size_t>(length));
}

VALUE Integer(long number) { return Api().rb_int2inum(number); }

VALUE Float(double number) { return Api().rb_float_new(number); }

long LongOf(VALUE integer) { return Api().rb_num2long(integer); }

VALUE EmptyArray() { return Call(ClassNamed("Array"), "new"); }

VALUE ClassNamed(const char *path) { return Api().rb_path2class(path); }

void CollectYoungGarbage() {
    if (g_idCall != 0) Call(EvaluateOnce(&g_collectYoung, kCollectYoung), g_idCall);
}

void KeepAlive(VALUE *address) { Api().rb_gc_register_address(address); }

}  // namespace script::rb
