// The interpreter's embedding interface, as the script host uses it: one
// table of the functions it calls, and the one variable it reads.  The
// table is filled in one of two ways, chosen at build time:
//   - linked (ruby_api_linked.cpp): the module links the interpreter's
//     library and the linker fills the table;
//   - resolved (ruby_api_resolved.cpp): the module links no interpreter, and
//     Bind() finds the interpreter's DLL when the ghost starts and takes
//     every entry from it by name.
// Code that calls through the table includes no interpreter header.  It
// relies on nothing but these functions' documented contracts: no inline
// access to the interpreter's object layout, and no special constant taken
// from a header (nil, true and false are asked of the running interpreter,
// see Constants).  So the same code serves every 3.x interpreter.
#pragma once

#include <cstdint>
#include <string>

namespace script::ruby {

// A reference to an interpreter object, and an interned name: pointer-wide
// integers, as the interpreter defines them.
using VALUE = std::uintptr_t;
using ID = std::uintptr_t;

// A function run under rb_protect.
using ProtectedBody = VALUE (*)(VALUE);

// A function run outside the interpreter's lock, and the one that
// interrupts it (run on another thread).
using WithoutLockBody = void *(*)(void *);
using UnblockFunction = void (*)(void *);

// The body of a proc made by rb_proc_new: the value yielded, the proc's
// callback argument, the arguments it was called with, and its block.
using ProcBody = VALUE (*)(VALUE yielded, VALUE callbackArg, int argc, const VALUE *argv, VALUE blockArg);

// An event hook (rb_add_event_hook), and the events it is given.  The
// event flags are part of the interpreter's binary interface, the same in
// every 3.x; the linked side checks them against the header.
using EventFlags = std::uint32_t;
using EventHook = void (*)(EventFlags event, VALUE data, VALUE self, ID method, VALUE klass);
inline constexpr EventFlags kEventThreadBegin = 0x0400;
inline constexpr EventFlags kEventThreadEnd = 0x0800;

// Every interpreter function the module calls: X(result, name, parameters).
// The resolved side looks each up by this name; the test stand-in exports
// exactly these.
#define SHIORI_RUBY_FUNCTIONS(X)                                               \
    /* Start and process set-up */                                            \
    X(void, ruby_sysinit, (int *argc, char ***argv))                           \
    X(void, ruby_init_stack, (volatile VALUE *addr))                           \
    X(int, ruby_setup, (void))                                                 \
    X(void *, ruby_options, (int argc, char **argv))                           \
    X(int, ruby_executable_node, (void *node, int *status))                    \
    X(int, ruby_cleanup, (int ex))                                             \
    /* Evaluation, calls and protection */                                    \
    X(VALUE, rb_eval_string, (const char *text))                               \
    X(VALUE, rb_funcallv, (VALUE recv, ID mid, int argc, const VALUE *argv))   \
    X(VALUE, rb_protect, (ProtectedBody body, VALUE arg, int *state))          \
    X(VALUE, rb_errinfo, (void))                                               \
    X(void, rb_set_errinfo, (VALUE error))                                     \
    /* Threads and events */                                                  \
    X(void *, rb_thread_call_without_gvl,                                      \
      (WithoutLockBody func, void *data1, UnblockFunction ubf, void *data2))   \
    X(int, rb_thread_alone, (void))                                            \
    X(void, rb_add_event_hook, (EventHook func, EventFlags events, VALUE data)) \
    /* Names, classes and constants */                                        \
    X(ID, rb_intern, (const char *name))                                       \
    X(VALUE, rb_id2sym, (ID id))                                               \
    X(VALUE, rb_path2class, (const char *path))                                \
    X(VALUE, rb_obj_is_kind_of, (VALUE obj, VALUE klass))                      \
    X(VALUE, rb_obj_class, (VALUE obj))                                        \
    X(VALUE, rb_class_name, (VALUE klass))                                     \
    X(VALUE, rb_const_get, (VALUE module, ID name))                            \
    X(int, rb_const_defined_at, (VALUE module, ID name))                       \
    X(VALUE, rb_const_remove, (VALUE module, ID name))                         \
    X(void, rb_const_set, (VALUE module, ID name, VALUE value))                \
    X(VALUE, rb_gv_get, (const char *name))                                    \
    X(VALUE, rb_gv_set, (const char *name, VALUE value))                       \
    X(VALUE, rb_obj_freeze, (VALUE obj))                                       \
    X(VALUE, rb_proc_new, (ProcBody func, VALUE callbackArg))                  \
    /* Strings and numbers */                                                 \
    X(VALUE, rb_str_new, (const char *ptr, long len))                          \
    X(VALUE, rb_str_new_cstr, (const char *ptr))                               \
    X(VALUE, rb_str_cat, (VALUE str, const char *ptr, long len))               \
    X(VALUE, rb_str_cat_cstr, (VALUE str, const char *ptr))                    \
    X(VALUE, rb_str_append, (VALUE str, VALUE other))                          \
    X(VALUE, rb_str_dup, (VALUE str))                                          \
    X(char *, rb_string_value_ptr, (volatile VALUE *ptr))                      \
    X(long, rb_num2long, (VALUE num))                                          \
    X(VALUE, rb_int2inum, (std::intptr_t n))                                   \
    X(VALUE, rb_float_new, (double d))                                         \
    /* Arrays, output and the collector */                                    \
    X(VALUE, rb_ary_push, (VALUE ary, VALUE item))                             \
    X(VALUE, rb_ary_unshift, (VALUE ary, VALUE item))                          \
    X(VALUE, rb_ary_includes, (VALUE ary, VALUE item))                         \
    X(VALUE, rb_io_write, (VALUE io, VALUE str))                               \
    X(void, rb_gc_register_address, (VALUE *address))

// Exported variables the module reads: X(name).  The table holds each
// one's address.  rb_cObject is 0 until an interpreter has been set up in
// the process, which is how a running interpreter is recognised.
#define SHIORI_RUBY_VARIABLES(X) X(rb_cObject)

struct Functions {
#define SHIORI_RUBY_FUNCTION_POINTER(result, name, parameters) result(*name) parameters = nullptr;
    SHIORI_RUBY_FUNCTIONS(SHIORI_RUBY_FUNCTION_POINTER)
#undef SHIORI_RUBY_FUNCTION_POINTER
#define SHIORI_RUBY_VARIABLE_ADDRESS(name) VALUE *name = nullptr;
    SHIORI_RUBY_VARIABLES(SHIORI_RUBY_VARIABLE_ADDRESS)
#undef SHIORI_RUBY_VARIABLE_ADDRESS
};

// The table.  Call through it only once Bind() has succeeded: on the
// resolved side every entry is null until then.
const Functions &Api();

// Fills the table, once; true when every entry is filled, then and on every
// later call.  On the resolved side, when no interpreter DLL can be found
// or one lacks an entry, it answers false, keeps no DLL it loaded, leaves
// the table empty, and puts in *failure one line (without a line end)
// saying which files were tried and why none served; a later call looks
// again.  Run it on the thread that will start the interpreter.
bool Bind(std::string *failure);

// True when the process runs an interpreter that has been set up, whether
// or not the table is bound: on the resolved side it also looks at an
// interpreter DLL that something else loaded.  It loads nothing and starts
// nothing, so any thread may ask.
bool InterpreterSetUpInProcess();

// Once Bind() has succeeded: where the interpreter looks for its library
// (on Windows lib\ruby\3.x.0\ in the folder of its DLL, or in the folder
// above when that one is named bin), when that folder does not exist: its
// name as the system gives it, and in UTF-8, made without the interpreter,
// which cannot read its encodings then.  Both empty when it exists, and
// where the interpreter is linked in.
struct Folder {
    std::string bytes;
    std::string utf8;
};
Folder MissingLibrary();

// The process set-up the interpreter needs before ruby_setup, given the
// start arguments, which it may replace.  Windows needs ruby_sysinit; on
// POSIX the process is the host's and nothing is done.
void SetUpProcess(int *argc, char ***argv);

// Values that a header would give as constants, asked of the running
// interpreter once it has started.
struct Constants {
    VALUE nil = 0;
    VALUE trueValue = 0;
    VALUE falseValue = 0;
};
// Reads them from the interpreter; call once it has started.
inline Constants AskConstants() {
    const Functions &api = Api();
    return Constants{api.rb_eval_string("nil"), api.rb_eval_string("true"),
                     api.rb_eval_string("false")};
}

}  // namespace script::ruby
