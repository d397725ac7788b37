// The interpreter's side of the plugins' calls: procs that the kit's Ruby
// calls, each taking its arguments as the kit made them (Strings and
// Integers) and answering plain values.  No C++ object that needs
// destruction is alive while the interpreter may raise.
#include "script/saori_calls.h"

#include <new>
#include <string>

#include "script/embedded_ruby.h"
#include "script/saori.h"

namespace script {
namespace {

using rb::VALUE;

// Worker-only buffers: they outlive every call, so nothing needs
// destruction when the interpreter raises out of one.
std::string g_reply;
std::string g_why;

VALUE Bytes(const std::string &text) {
    return rb::Api().rb_str_new(text.empty() ? "" : text.data(), static_cast<long>(text.size()));
}

// A proc body: (yielded, callback argument, argc, argv, block).
VALUE OpenCall(VALUE, VALUE, int argc, const VALUE *argv, VALUE) {
    if (argc != 2) return rb::TextString("open takes a path and whether it is UTF-8");
    const std::string_view path = rb::BytesOf(argv[0]);
    const platform::PathBytes bytes = rb::Test(argv[1]) ? platform::PathBytes::Utf8 : platform::PathBytes::System;
    long id = 0;
    try {
        g_why.clear();
        id = saori::Open(path, bytes, &g_why);
    } catch (const std::bad_alloc &) {
        g_why = "the module ran out of memory";
    } catch (...) {
        g_why = "the module failed";
    }
    return id != 0 ? rb::Integer(id) : Bytes(g_why);
}

VALUE RequestCall(VALUE, VALUE, int argc, const VALUE *argv, VALUE) {
    if (argc != 2) return rb::Nil();
    const long id = rb::LongOf(argv[0]);
    const std::string_view text = rb::BytesOf(argv[1]);
    bool answered = false;
    try {
        g_why.clear();
        answered = saori::Request(id, text, &g_reply, &g_why);
    } catch (const std::bad_alloc &) {
        g_why = "the module ran out of memory for the reply";
    } catch (...) {
        g_why = "the module failed";
    }
    if (!answered) return rb::Nil();
    VALUE reply = Bytes(g_reply);
    g_reply.clear();
    g_reply.shrink_to_fit();
    return reply;
}

VALUE CloseCall(VALUE, VALUE, int argc, const VALUE *argv, VALUE) {
    if (argc != 1) return rb::False();
    const long id = rb::LongOf(argv[0]);
    bool closed = false;
    try {
        closed = saori::Close(id);
    } catch (...) {
    }
    return closed ? rb::True() : rb::False();
}

VALUE FailureCall(VALUE, VALUE, int, const VALUE *, VALUE) { return Bytes(g_why); }

VALUE g_calls = 0;

}  // namespace

VALUE SaoriCalls() {
    if (rb::Test(g_calls)) return g_calls;
    rb::KeepAlive(&g_calls);
    const ruby::Functions &api = rb::Api();
    VALUE procs[] = {api.rb_proc_new(OpenCall, rb::Nil()), api.rb_proc_new(RequestCall, rb::Nil()),
                     api.rb_proc_new(CloseCall, rb::Nil()), api.rb_proc_new(FailureCall, rb::Nil())};
    g_calls = rb::Call(rb::Evaluate(kCallsObject), "call", 4, procs);
    return g_calls;
}

}  // namespace script
