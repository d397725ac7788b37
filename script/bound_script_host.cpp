// A whole script host written against the interpreter binding alone
// (script/ruby_api.h), for the Windows build.  It stands in until the rest
// of script/ calls the interpreter through the binding; it does what
// script_host.cpp, environment.cpp, loading.cpp and interpreter.cpp do,
// with the Windows path separator, and asks the running interpreter for
// every value a header would give as a constant.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "script/ruby_api.h"
#include "script/script_host.h"
#include "script/sessions.h"
#include "bytes/error_reply.h"

namespace script {
namespace {

using ruby::VALUE;

const ruby::Functions &R() { return ruby::Api(); }

enum class State {
    NotStarted,   // no interpreter yet; a later set-up looks for one again
    Running,      // this module's interpreter runs on the worker thread
    Unavailable,  // no interpreter this module may drive
};

State g_state = State::NotStarted;
// Set as soon as ruby_setup succeeds and not cleared again, so ForeignInterpreterRunning does not
// take this module's own interpreter for another's, even when a later step of the start fails.
bool g_startedHere = false;
// Read just before ruby_setup, so NoteThreadStackBase has to be called before the first SetUp; a
// base noted after the start changes nothing.
void *g_stackBase = nullptr;
bool g_errorsVisible = false;
// Filled only after ruby_setup. Load, Unload and Request call HaveInstance, which tests g_state,
// before they use K.
ruby::Constants K;

// Kept reachable for the collector once the interpreter runs.
VALUE g_shioriInstance = 0;  // valid when g_haveInstance
bool g_haveInstance = false;
VALUE g_console = 0;         // the console File, or nil
VALUE g_describeError = 0;   // a lambda: the report's text for an exception
VALUE g_byteSize = 0;        // String#bytesize, unbound, whatever a subclass does

std::size_t g_requestBytesSinceCollection = 0;
constexpr std::size_t kCollectAfterRequestBytes = 512u << 10;

constexpr const char *kConsoleFile = "ruby_console.txt";
constexpr const char *kScriptFile = "shiori.rb";
constexpr const char *kLibraryRoot = "rubylib";
constexpr const char *kLibrarySubdirectories[] = {"\\cgi", "\\irb", "\\net", "\\uri", "\\shell",
                                                  "\\i586-mswin32"};

// Uses plain stdio because it has to work when no interpreter could be started. Mode w drops what
// the file held, and a file that cannot be opened loses the line silently.
void WriteConsoleLine(const char *baseDirectory, const std::string &line) {
    const std::string path = std::string(baseDirectory) + kConsoleFile;
    if (std::FILE *console = std::fopen(path.c_str(), "w")) {
        std::fputs(line.c_str(), console);
        std::fclose(console);
    }
}

// --- Protection -----------------------------------------------------------

struct ProtectedCall {
    void (*body)(void *);
    void *context;
    bool outOfMemory = false;
};

// A C++ exception must not unwind through the interpreter's C frames, so bad_alloc is caught here
// and carried back as a flag. Other types are not caught, so a body may throw nothing else.
VALUE RunProtected(VALUE raw) {
    auto *call = reinterpret_cast<ProtectedCall *>(raw);
    try {
        call->body(call->context);
    } catch (const std::bad_alloc &) {
        call->outOfMemory = true;
    }
    return K.nil;
}

VALUE WriteReport(VALUE raw) {
    auto *parts = reinterpret_cast<VALUE *>(raw);  // heading, error
    VALUE text = R().rb_funcallv(g_describeError, R().rb_intern("call"), 1, &parts[1]);
    VALUE line = R().rb_str_dup(parts[0]);
    R().rb_str_append(line, text);
    R().rb_io_write(R().rb_gv_get("$stderr"), line);
    return K.nil;
}

// Takes the pending error out of the interpreter even when nothing can be shown, so that it does
// not linger. With no detail the exception's text follows the heading; otherwise the heading is
// the whole report, as in "Error in Shiori#request: out of memory".
void Report(const char *what, const char *detail) {
    VALUE error = R().rb_errinfo();
    R().rb_set_errinfo(K.nil);
    if (!g_errorsVisible) return;
    int state = 0;
    std::string heading = std::string("Error in ") + what + ":" + detail;
    VALUE parts[2] = {R().rb_str_new_cstr(heading.c_str()), error};
    if (std::strlen(detail) == 0) {
        parts[0] = R().rb_str_cat_cstr(parts[0], "\n");
        R().rb_protect(WriteReport, reinterpret_cast<VALUE>(parts), &state);
    } else {
        R().rb_protect([](VALUE raw) { return R().rb_io_write(R().rb_gv_get("$stderr"), raw); },
                       R().rb_str_cat_cstr(parts[0], "\n"), &state);
    }
    // An error raised while reporting is dropped, since reporting it in turn could go on without
    // end.
    if (state != 0) R().rb_set_errinfo(K.nil);
}

// Runs fn under protection; false, with the error reported under `what`,
// when it raised.  fn must hold nothing that needs destruction across a
// call that may raise.
template <class Fn>
bool Protect(const char *what, Fn &&fn) {
    // A lambda without captures serves as the plain function pointer, and the context is fn
    // itself, which outlives the rb_protect call. A nonzero state means a raise or another jump
    // out, such as a throw or an exit in the script.
    ProtectedCall call{[](void *c) { (*static_cast<std::remove_reference_t<Fn> *>(c))(); },
                       static_cast<void *>(&fn)};
    int state = 0;
    R().rb_protect(RunProtected, reinterpret_cast<VALUE>(&call), &state);
    if (state != 0) {
        Report(what, "");
        return false;
    }
    if (call.outOfMemory) {
        Report(what, " out of memory");
        return false;
    }
    return true;
}

// --- Small helpers --------------------------------------------------------

VALUE TextString(std::string_view bytes) {
    if (bytes.empty()) return R().rb_str_new("", 0);
    // The text ends at its first NUL: ab, NUL, cd gives a Ruby string of two bytes.
    const void *nul = std::memchr(bytes.data(), '\0', bytes.size());
    std::size_t length = nul ? static_cast<const char *>(nul) - bytes.data() : bytes.size();
    return R().rb_str_new(bytes.data(), static_cast<long>(length));
}

VALUE Call(VALUE receiver, const char *method, int argc = 0, const VALUE *argv = nullptr) {
    return R().rb_funcallv(receiver, R().rb_intern(method), argc, argv);
}

// Compares with the true object itself, not with Ruby's wider notion of truth: a script whose load
// answers 1 makes Load return 0.
bool IsTrue(VALUE value) { return value == K.trueValue; }
bool IsNil(VALUE value) { return value == K.nil; }

void ReplaceConstant(const char *name, VALUE value) {
    VALUE object = *R().rb_cObject;
    ruby::ID id = R().rb_intern(name);
    if (R().rb_const_defined_at(object, id)) R().rb_const_remove(object, id);
    R().rb_const_set(object, id, value);
}

// --- Set-up ---------------------------------------------------------------

std::vector<std::string> LoadPathEntries(const char *baseDirectory) {
    std::string root = std::string(baseDirectory) + kLibraryRoot;
    std::vector<std::string> entries{root};
    for (const char *subdirectory : kLibrarySubdirectories) entries.push_back(root + subdirectory);
    return entries;
}

bool StartInterpreter(const char *baseDirectory) {
    std::string failure;
    // Has to come before the first use of R(). A failure here leaves g_state at NotStarted, so a
    // later set-up tries again; the failures below are final.
    if (!ruby::Bind(&failure)) {
        WriteConsoleLine(baseDirectory, failure + "\n");
        return false;
    }
    if (ForeignInterpreterRunning()) {
        ReportForeignInterpreter(ByteString(baseDirectory));
        g_state = State::Unavailable;
        return false;
    }
    int argc = 0;
    char **argv = nullptr;
    ruby::SetUpProcess(&argc, &argv);
    // The collector scans this thread's stack from the base given here, which is what keeps VALUE
    // locals such as those in Request alive.
    if (g_stackBase != nullptr) R().ruby_init_stack(static_cast<volatile VALUE *>(g_stackBase));
    if (R().ruby_setup() != 0) {
        WriteConsoleLine(baseDirectory, "The ghost did not start: the Ruby interpreter could not be started.\n");
        g_state = State::Unavailable;
        return false;
    }
    g_startedHere = true;
    K = ruby::AskConstants();
    VALUE path = R().rb_gv_get("$LOAD_PATH");
    for (const std::string &entry : LoadPathEntries(baseDirectory))
        R().rb_ary_push(path, TextString(entry));
    // ruby_options takes writable strings, hence the arrays. Gems and the RUBYOPT environment
    // variable are switched off, and -e supplies the program, which ruby would otherwise read from
    // standard input.
    char arg0[] = "ruby", noGems[] = "--disable-gems", noRubyopt[] = "--disable-rubyopt",
         dashE[] = "-e", empty[] = "";
    char *options[] = {arg0, noGems, noRubyopt, dashE, empty, nullptr};
    int status = 0;
    // The compiled program is only tested for being runnable, not run.
    if (!R().ruby_executable_node(R().ruby_options(5, options), &status)) {
        WriteConsoleLine(baseDirectory, "The ghost did not start: the Ruby interpreter could not be started.\n");
        g_state = State::Unavailable;
        return false;
    }
    // The collector is given the addresses, not the values, so later assignments to these
    // variables need no further registration.
    g_shioriInstance = g_console = g_describeError = g_byteSize = K.nil;
    for (VALUE *kept : {&g_shioriInstance, &g_console, &g_describeError, &g_byteSize})
        R().rb_gc_register_address(kept);
    // Errors are not visible yet, so a failure here passes silently. A g_byteSize left nil is
    // allowed for in Request, and a nil g_describeError makes WriteReport raise inside its own
    // protection.
    Protect("setting up error reports", [] {
        g_describeError = R().rb_eval_string(
            "->(e) { begin; e.full_message(highlight: false, order: :top); rescue Exception; "
            "$! = nil; (e.class.name rescue 'an exception whose class cannot be named').to_s + "
            "\" (its message could not be read)\\n\"; end }");
        g_byteSize = R().rb_eval_string("String.instance_method(:bytesize)");
    });
    return true;
}

void AddToLoadPath(const std::vector<std::string> &entries) {
    Protect("setting up the load path", [&] {
        VALUE path = R().rb_gv_get("$LOAD_PATH");
        // Going backwards while inserting at the front keeps the order: with x in the path, A and
        // B give B, x and then A, B, x. An entry already present stays where it is.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            VALUE text = TextString(*entry);
            VALUE present = R().rb_ary_includes(path, text);
            if (present == K.nil || present == K.falseValue) R().rb_ary_unshift(path, text);
        }
    });
}

VALUE OpenForWriting(VALUE path) {
    VALUE args[] = {path, R().rb_str_new_cstr("w")};
    return Call(R().rb_path2class("File"), "new", 2, args);
}

void OpenConsole(const char *baseDirectory) {
    g_errorsVisible = false;
    if (!IsNil(g_console)) {
        VALUE previous = g_console;
        // Cleared before the close, so that a close that raises is not tried again at the next
        // set-up.
        g_console = K.nil;
        Protect("closing the previous console", [&] { Call(previous, "close"); });
    }
    const std::string path = std::string(baseDirectory) + kConsoleFile;
    VALUE console = K.nil;
    if (!Protect("opening the console", [&] { console = OpenForWriting(TextString(path)); }))
        Protect("opening the null device", [&] {
            console = OpenForWriting(R().rb_const_get(R().rb_path2class("File"), R().rb_intern("NULL")));
        });
    // Neither the file nor the null device could be opened: errors stay hidden until a later
    // set-up, but the script is still loaded.
    if (IsNil(console)) return;
    g_console = console;
    Protect("directing output to the console", [&] {
        R().rb_gv_set("$>", console);
        R().rb_eval_string("$>.sync=true");
        R().rb_gv_set("$stderr", console);
        ReplaceConstant("STDOUT", console);
        ReplaceConstant("STDERR", console);
    });
    g_errorsVisible = true;
}

void LoadScript(const char *baseDirectory) {
    const std::string path = std::string(baseDirectory) + kScriptFile;
    platform::HANDLE file = platform::CreateFileA(path.c_str(), platform::kGenericRead,
                                                  platform::kFileShareRead, nullptr,
                                                  platform::kOpenExisting,
                                                  platform::kFileAttributeNormal, nullptr);
    // A missing script is not reported: no instance is made, and Request gives the error reply.
    if (file == platform::InvalidHandle()) return;
    platform::DWORD size = platform::GetFileSize(file, nullptr);
    std::unique_ptr<char[]> text;
    // The extra byte and the zero fill from the trailing () keep the text NUL-terminated even
    // after a short or failed read.
    if (size != platform::kInvalidFileSize) text.reset(new (std::nothrow) char[std::size_t{size} + 1]());
    if (text) {
        platform::DWORD read = 0;
        platform::ReadFile(file, text.get(), size, &read, nullptr);
    }
    platform::CloseHandle(file);
    if (!text) return;
    VALUE program = K.nil, fileName = K.nil;
    // Made apart from the eval, so that the file's buffer can be freed before the script runs.
    if (!Protect(kScriptFile, [&] {
            program = R().rb_str_new_cstr(text.get());
            fileName = R().rb_str_new_cstr(path.c_str());
        }))
        return;
    text.reset();
    if (!Protect(kScriptFile, [&] {
            VALUE binding = R().rb_const_get(*R().rb_cObject, R().rb_intern("TOPLEVEL_BINDING"));
            VALUE args[] = {program, fileName, R().rb_int2inum(1)};
            Call(binding, "eval", 3, args);
        }))
        return;
    VALUE made = K.nil;
    if (!Protect("Shiori.new", [&] { made = R().rb_eval_string("Shiori.new"); })) return;
    g_shioriInstance = made;
    g_haveInstance = true;
}

bool HaveInstance() { return g_state == State::Running && g_haveInstance; }

// Calls one of the instance's methods; false when it raised.
bool CallScript(const char *what, const char *method, int argc, const VALUE *argv, VALUE *answer) {
    return Protect(what, [&] { *answer = Call(g_shioriInstance, method, argc, argv); });
}

}  // namespace

void NoteThreadStackBase(void *base) { g_stackBase = base; }

bool ForeignInterpreterRunning() { return !g_startedHere && ruby::InterpreterSetUpInProcess(); }

void ReportForeignInterpreter(const ByteString &baseDirectory) {
    WriteConsoleLine(baseDirectory.c_str(),
                     "The ghost did not start: this process already runs a Ruby interpreter "
                     "that this module did not start, and the module can only run scripts "
                     "in its own.\n");
}

void SetUp(const char *baseDirectory) {
    switch (g_state) {
    case State::Unavailable:
        return;
    case State::NotStarted:
        if (!StartInterpreter(baseDirectory)) return;
        g_state = State::Running;
        break;
    case State::Running:
        // Dropped before the new script is loaded: if that fails, calls find no instance instead
        // of the previous one, which the collector may now free.
        g_haveInstance = false;
        g_shioriInstance = K.nil;
        AddToLoadPath(LoadPathEntries(baseDirectory));
        break;
    }
    Protect("setting $KCODE", [] { R().rb_eval_string("$KCODE='SJIS'"); });
    // Comes before the script, so that errors in its top-level code and in Shiori.new reach the
    // console.
    OpenConsole(baseDirectory);
    LoadScript(baseDirectory);
}

std::optional<int> Load(const ByteString &baseDirectory) {
    if (!HaveInstance()) return 0;
    VALUE directory = K.nil, answer = K.nil;
    if (!Protect("Shiori#load", [&] { directory = TextString(baseDirectory); })) return 0;
    return CallScript("Shiori#load", "load", 1, &directory, &answer) && IsTrue(answer) ? 1 : 0;
}

std::optional<int> Unload() {
    // Having nothing to unload counts as success, whereas Load answers 0 without an instance.
    if (!HaveInstance()) return 1;
    VALUE answer = K.nil;
    return CallScript("Shiori#unload", "unload", 0, nullptr, &answer) && IsTrue(answer) ? 1 : 0;
}

std::optional<Reply> Request(std::string_view request) {
    if (!HaveInstance()) return Reply::Fixed(ErrorReplyFor(request));
    VALUE text = K.nil, answer = K.nil;
    if (!Protect("Shiori#request", [&] { text = TextString(request); })) return Reply::Fixed(ErrorReplyFor(request));
    // Stays the answer when the script raises, returns something other than a String, or its
    // length cannot be read.
    Reply reply = Reply::Fixed(ErrorReplyFor(request));
    if (CallScript("Shiori#request", "request", 1, &text, &answer)) {
        const char *bytes = nullptr;
        long size = -1;
        Protect("Shiori#request", [&] {
            if (!IsTrue(R().rb_obj_is_kind_of(answer, R().rb_path2class("String")))) return;
            VALUE length = R().rb_funcallv(g_byteSize == K.nil ? answer : Call(g_byteSize, "bind", 1, &answer),
                                           R().rb_intern(g_byteSize == K.nil ? "bytesize" : "call"), 0, nullptr);
            size = R().rb_num2long(length);
            bytes = R().rb_string_value_ptr(&answer);
        });
        // bytes points into the Ruby string, so it is copied before the collection below can run.
        // If no block can be had, the reply is an empty one, not the error reply.
        if (bytes != nullptr && size >= 0) reply = Reply::Copy(bytes, static_cast<std::size_t>(size));
    }
    // Three requests of 200 KiB bring the count to 600 KiB, past the limit of 512, so the third
    // one collects and the count restarts at 0.
    g_requestBytesSinceCollection += request.size();
    if (g_requestBytesSinceCollection >= kCollectAfterRequestBytes) {
        g_requestBytesSinceCollection = 0;
        Protect("collecting garbage",
                [] { R().rb_eval_string("GC.start(full_mark: false, immediate_sweep: true)"); });
    }
    return reply;
}

// The session doors in their plain form, until this script host gives way
// to the shared one: the wait holds the interpreter, a session end does
// nothing more, and a ghost's own pause is not read.
unsigned PauseSetting(unsigned defaultMs) { return defaultMs; }

void WaitForMessage(platform::MSG *msg, void (*beforeWait)(void *), void *context) {
    // Runs once, on this thread, before the wait can block. The null window and zero range below
    // accept any message for this thread.
    if (beforeWait != nullptr) beforeWait(context);
    platform::GetMessageA(msg, nullptr, 0, 0);
}

void EndSession() {}

void FinishAtProcessExit(platform::DWORD, platform::DWORD) {}

bool InterpreterStartedHere() { return g_startedHere; }

void ReportGhostAlreadyRunning(const ByteString &baseDirectory) {
    WriteConsoleLine(baseDirectory.c_str(),
                     "The ghost did not start: another ghost is running in this process's Ruby "
                     "interpreter, and one process can run one Ruby ghost at a time.\n");
}

}  // namespace script
