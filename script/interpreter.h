// Small wrappers around the interpreter's embedding interface, so that each
// call site reads as what it does.  Only script/ includes this header.  The
// interpreter is reached through its binding (script/ruby_api.h) alone: no
// interpreter header, no inline access to its objects, and every value a
// header would give as a constant asked of the running interpreter.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/byte_string.h"
#include "script/ruby_api.h"

namespace script::rb {

using ruby::ID;
using ruby::VALUE;

// The table of the interpreter's functions; bound once Bind() succeeded.
inline const ruby::Functions &Api() { return ruby::Api(); }

// Whether this module started the interpreter, and whether any runs.
bool StartedHere();
bool AnyInterpreterRunning();

// Finds the interpreter and binds its functions, once; false, with one
// line in *failure saying why, when there is none to use.  Nothing is left
// started then, and a later call looks again.
bool Bind(std::string *failure);

// Starts the interpreter on the calling thread with `loadPath` first on the
// load path, ahead of the standard library, and finishes its start so that
// its built-in library and encodings exist.  The process's signal
// dispositions are kept.  False when the interpreter could not start.
// Call once Bind() succeeded.
bool Start(void *stackBase, const std::vector<std::string> &loadPath);

// nil, true and false of the running interpreter; 0 before it starts.
// A variable that nothing was stored in holds 0, which counts as false.
VALUE Nil();
VALUE True();
VALUE False();
bool IsNil(VALUE value);  // exactly nil
bool Test(VALUE value);   // neither nil nor false (nor 0)

// How a protected call ended.  An Outcome converts to true only for a call
// that returned normally, so `if (!rb::Protect(...))` reads "if it failed".
enum class Exit {
    Normal,        // the body returned
    Exception,     // a Ruby exception (raise, NoMethodError, NoMemoryError...)
    SystemExit,    // exit or abort
    Throw,         // a throw that no catch took
    Jump,          // break, return, next, redo or retry out of its block
    Fatal,         // the interpreter's fatal error ("No live threads left")
    CppException,  // a C++ exception thrown inside the body
    OutOfMemory,   // std::bad_alloc thrown inside the body
};

// Everything a report of the call needs, and no more: copying it allocates
// nothing.  The error object stays reachable while the Outcome is on the
// stack, where the garbage collector looks.
struct Outcome {
    Exit exit = Exit::Normal;
    VALUE error = 0;        // the exception object, when the interpreter made one; else nil
    const char *what = "";  // what the call was doing: the caller's text, which must outlive the Outcome
    char cppMessage[160] = "";  // a C++ exception's what(), cut short to fit
    operator bool() const { return exit == Exit::Normal; }
};

// Runs `body` under protection: nothing it raises, throws or jumps with,
// Ruby or C++, gets past.  The interpreter's error is cleared, and the
// Outcome says how the call ended; nothing is written anywhere.  `body`
// must hold no C++ object that needs destruction across a call that may
// raise.
using Body = void (*)(void *context);
Outcome Protect(const char *what, Body body, void *context);

template <class Fn>
Outcome Protect(const char *what, Fn &&fn) {
    return Protect(
        what, [](void *context) { (*static_cast<std::remove_reference_t<Fn> *>(context))(); },
        static_cast<void *>(&fn));
}

// Writes a failed call's report where error reports go: "Error in `what`",
// the kind of its end, and the exception's message and backtrace (or the
// C++ exception's message).  Nothing for a call that returned normally.
// A report that fails in turn is dropped, and leaves no error behind.
void Report(const Outcome &outcome);

// Protect, then Report: what most calls want.
template <class Fn>
Outcome ProtectAndReport(const char *what, Fn &&fn) {
    const Outcome outcome = Protect(what, std::forward<Fn>(fn));
    Report(outcome);
    return outcome;
}

// Writes "Error in `what`:" and the message, on a line of its own, where
// error reports go: for failures that the module finds itself.
void ReportError(const char *what, const std::string &message);

// Where error reports go: the script's $stderr once the console is in
// place; nowhere before that, so that the host's own streams stay clean.
void SetErrorsVisible(bool visible);

// A String of the bytes up to the first NUL (the interpreter's view of text).
VALUE TextString(const char *text);
VALUE TextString(std::string_view bytes);

// The same bytes as a path: labelled with the file system's encoding, so
// that the interpreter hands them to the system as they came (on Windows,
// a name in the ANSI code page such as a Shift_JIS one).  Needs the
// interpreter's start to be finished.
VALUE PathString(std::string_view bytes);

// Calls a method, whatever its visibility.
VALUE Call(VALUE receiver, ID method, int argc = 0, const VALUE *argv = nullptr);
VALUE Call(VALUE receiver, const char *method, int argc = 0, const VALUE *argv = nullptr);

// Evaluates program text at the top level.  `fileName` names the code in
// backtraces.
VALUE Evaluate(VALUE text, VALUE fileName);
VALUE Evaluate(const char *text);

// The value of the module's own Ruby `text` (script/embedded_ruby.h),
// evaluated at the first call and kept in *slot, reachable, from then on;
// nil for good when that evaluation raised.  *slot holds 0 until the first
// call.  Call it under protection.
VALUE EvaluateOnce(VALUE *slot, const char *text);

bool IsTrue(VALUE value);    // exactly the object true
bool IsString(VALUE value);  // a String or an instance of a subclass
// All the bytes of a String, whatever a subclass or a script redefined;
// valid while the String is unchanged.  Call it under protection.
std::string_view BytesOf(VALUE string);

// An Integer and a Float of the interpreter; a number read from an Integer.
VALUE Integer(long number);
VALUE Float(double number);
long LongOf(VALUE integer);

// A new empty Array (Array.new: the binding has no rb_ary_new, which the
// interpreters' stand-ins of the tests lack).  Call it under protection.
VALUE EmptyArray();

// A class or module by its name, such as "File" or "Process".
VALUE ClassNamed(const char *path);

// Collects the young generation: the garbage of the latest calls.
void CollectYoungGarbage();

// Keeps whatever `address` holds reachable for the garbage collector.
void KeepAlive(VALUE *address);

}  // namespace script::rb
