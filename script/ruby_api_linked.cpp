// The binding's linked side: the module links the interpreter's library, so
// the linker fills the table.  Taking each function's address here also
// checks, at compile time, that every signature in the list is the one the
// interpreter's header declares.
#include <ruby.h>
#include <ruby/debug.h>
#include <ruby/thread.h>

#include <type_traits>

#include "script/ruby_api.h"

namespace script::ruby {
namespace {

static_assert(std::is_same_v<VALUE, ::VALUE>, "VALUE must be the interpreter's own type");
static_assert(std::is_same_v<ID, ::ID>, "ID must be the interpreter's own type");
static_assert(std::is_same_v<EventFlags, ::rb_event_flag_t>, "the event flags' type");
static_assert(std::is_same_v<ProcBody, ::rb_block_call_func_t>, "a proc's body");
static_assert(kEventThreadBegin == RUBY_EVENT_THREAD_BEGIN, "the thread-begin event");
static_assert(kEventThreadEnd == RUBY_EVENT_THREAD_END, "the thread-end event");

// Fills one entry with the interpreter's function of the same type.
template <typename Function>
void Link(Function *&entry, Function *function) {
    entry = function;
}

// ruby_init_stack takes `volatile VALUE *` up to 3.3 and `void *` from 3.4,
// the same pointer to the caller: the entry keeps the older type, as the
// resolved side takes the function by its name alone.
[[maybe_unused]] void Link(void (*&entry)(volatile VALUE *), void (*function)(void *)) {
    entry = reinterpret_cast<void (*)(volatile VALUE *)>(function);
}

Functions Linked() {
    Functions api;
#define SHIORI_RUBY_LINK_FUNCTION(result, name, parameters) Link(api.name, &::name);
    SHIORI_RUBY_FUNCTIONS(SHIORI_RUBY_LINK_FUNCTION)
#undef SHIORI_RUBY_LINK_FUNCTION
#define SHIORI_RUBY_LINK_VARIABLE(name) api.name = &::name;
    SHIORI_RUBY_VARIABLES(SHIORI_RUBY_LINK_VARIABLE)
#undef SHIORI_RUBY_LINK_VARIABLE
    return api;
}

}  // namespace

const Functions &Api() {
    static const Functions linked = Linked();
    return linked;
}

bool Bind(std::string *) { return true; }

bool InterpreterSetUpInProcess() { return ::rb_cObject != 0; }

Folder MissingLibrary() { return Folder{}; }

void SetUpProcess(int *, char ***) {}

}  // namespace script::ruby
