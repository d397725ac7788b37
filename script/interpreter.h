// Small wrappers around the interpreter's embedding interface, so that each
// call site reads as what it does.  Only script/ includes this header.
#pragma once

#include <ruby.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bytes/byte_string.h"

namespace script::rb {

// Whether this module started the interpreter, and whether any runs.
bool StartedHere();
bool AnyInterpreterRunning();

// Starts the interpreter on the calling thread with `loadPath` first on the
// load path, ahead of the standard library, and finishes its start so that
// its built-in library and encodings exist.  The process's signal
// dispositions are kept.  False when the interpreter could not start.
bool Start(void *stackBase, const std::vector<std::string> &loadPath);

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

struct Outcome {
    Exit exit = Exit::Normal;
    VALUE error = Qnil;  // the exception object, when the interpreter made one
    operator bool() const { return exit == Exit::Normal; }
};

// Runs `body` under protection: nothing it raises, throws or jumps with,
// Ruby or C++, gets past.  A failure is written to the error stream under
// the heading `what` (naming its kind), the interpreter's error is cleared,
// and the Outcome says how the call ended.  `body` must hold no C++ object
// that needs destruction across a call that may raise.
using Body = void (*)(void *context);
Outcome Protect(const char *what, Body body, void *context);

template <class Fn>
Outcome Protect(const char *what, Fn &&fn) {
    return Protect(
        what, [](void *context) { (*static_cast<std::remove_reference_t<Fn> *>(context))(); },
        static_cast<void *>(&fn));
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

// Calls a method, whatever its visibility.
VALUE Call(VALUE receiver, ID method, int argc = 0, const VALUE *argv = nullptr);
VALUE Call(VALUE receiver, const char *method, int argc = 0, const VALUE *argv = nullptr);

// Evaluates program text at the top level.  `fileName` names the code in
// backtraces.
VALUE Evaluate(VALUE text, VALUE fileName);
VALUE Evaluate(const char *text);

bool IsTrue(VALUE value);    // exactly the object true
bool IsString(VALUE value);  // a String or an instance of a subclass
std::string_view BytesOf(VALUE string);  // valid while the String is unchanged

// Collects the young generation: the garbage of the latest calls.
void CollectYoungGarbage();

// Keeps whatever `address` holds reachable for the garbage collector.
void KeepAlive(VALUE *address);

}  // namespace script::rb
