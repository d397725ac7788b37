// A stand-in for the interpreter's DLL, for the tests of the Windows build:
// it exports every function of the binding's list (script/ruby_api.h),
// under the same names and signatures, and knows nothing of Ruby.  It has
// just enough behaviour for a ghost's three calls, and answers every other
// function as its contract allows (rb_protect runs its body, a function
// run outside the lock runs, an evaluated text it does not know is nil):
//   - it starts only when ruby_sysinit came before ruby_setup;
//   - "Shiori.new" makes an instance; "Class.new(Name) ..." makes a
//     subclass of the class Name, after any lines of comments; any other
//     text evaluates to nil, except "nil", "true" and "false";
//   - rb_path2class answers a class for any name;
//   - the instance's load answers true, or false when the directory
//     contains "decline"; its unload answers true;
//   - its request answers the request String itself, with three fixed
//     exceptions: "NIL" answers nil, "NULS" answers "x\0y\0\0", and
//     "SUBCLASS" answers a String whose class is a subclass of String;
//   - String.instance_method(:bytesize) gives a method whose bind_call(s)
//     answers the String's size;
//   - File.new(path, "w"), or new of a subclass of File, empties the file,
//     and writes to that File land in it, so the console works;
//   - made Strings are released oldest first, as a collector would, except
//     those that a registered address holds.
// stand_in_journal() tells the tests what the module asked of it.
// Built with STAND_IN_INCOMPLETE, it lacks rb_gc_register_address.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "script/ruby_api.h"

using script::ruby::ID;
using script::ruby::EventFlags;
using script::ruby::EventHook;
using script::ruby::ProcBody;
using script::ruby::ProtectedBody;
using script::ruby::UnblockFunction;
using script::ruby::WithoutLockBody;
using script::ruby::VALUE;

// The export list, from the same X-macro list the binding resolves.  A
// function of the list that is not defined below fails the link.
extern "C" {
#define STAND_IN_EXPORT_FUNCTION(result, name, parameters) \
    __declspec(dllexport) result name parameters;
SHIORI_RUBY_FUNCTIONS(STAND_IN_EXPORT_FUNCTION)
#undef STAND_IN_EXPORT_FUNCTION
#define STAND_IN_EXPORT_VARIABLE(name) __declspec(dllexport) extern VALUE name;
SHIORI_RUBY_VARIABLES(STAND_IN_EXPORT_VARIABLE)
#undef STAND_IN_EXPORT_VARIABLE
__declspec(dllexport) const char *stand_in_journal(void);
}

namespace {

struct Object {
    enum Kind { Nil, True, False, Class, String, Integer, Instance, File, Binding, Array, Method, Other };
    Kind kind;
    Object *klass = nullptr;
    std::string bytes;  // a String's bytes, a Class's name, a File's path
    long number = 0;
};

Object g_nil{Object::Nil, nullptr, ""}, g_true{Object::True, nullptr, ""}, g_false{Object::False, nullptr, ""};
Object g_classObject{Object::Class, nullptr, "Object"};
Object g_classString{Object::Class, nullptr, "String"};
Object g_classSubString{Object::Class, nullptr, "SubString"};
Object g_classFile{Object::Class, nullptr, "File"};
Object g_classShiori{Object::Class, nullptr, "Shiori"};
Object g_binding{Object::Binding, nullptr, ""};
Object g_loadPath{Object::Array, nullptr, ""};
Object g_other{Object::Other, nullptr, ""};
Object *g_stdout = &g_nil;

bool g_sysinitCalled = false;
bool g_setUp = false;
std::string g_journal;
std::vector<std::string> g_names;  // interned names; an ID is an index + 1

VALUE V(Object *object) { return reinterpret_cast<VALUE>(object); }
Object *O(VALUE value) { return reinterpret_cast<Object *>(value); }

// The addresses the module registered with the collector.
std::vector<VALUE *> g_registered;

bool Registered(Object *object) {
    return std::any_of(g_registered.begin(), g_registered.end(),
                       [&](VALUE *address) { return *address == V(object); });
}

// Made objects; the oldest are released, as a collector would, unless a
// registered address holds them: the module holds no other object across
// calls.
std::deque<Object *> g_made;
VALUE Make(Object::Kind kind, Object *klass, std::string bytes = std::string(), long number = 0) {
    auto *object = new Object{kind, klass, std::move(bytes), number};
    g_made.push_back(object);
    if (g_made.size() > 16) {
        Object *oldest = g_made.front();
        g_made.pop_front();
        if ((oldest->kind == Object::String || oldest->kind == Object::Integer) && !Registered(oldest))
            delete oldest;
    }
    return V(object);
}
VALUE MakeString(std::string bytes) { return Make(Object::String, &g_classString, std::move(bytes)); }

const std::string &Name(ID id) {
    static const std::string none;
    return id >= 1 && id <= g_names.size() ? g_names[id - 1] : none;
}

void Note(const std::string &entry) { g_journal += entry + ";"; }

// Classes by name, made when first asked for.
std::map<std::string, Object *> g_classes;

Object *ClassNamed(const std::string &name) {
    if (name == "String") return &g_classString;
    if (name == "File") return &g_classFile;
    if (name == "Object") return &g_classObject;
    Object *&klass = g_classes[name];
    if (klass == nullptr) klass = new Object{Object::Class, &g_classObject, name};
    return klass;
}

bool IsA(Object *object, Object *klass) {
    for (Object *c = object->klass; c != nullptr; c = c->klass)
        if (c == klass) return true;
    return false;
}

VALUE AnswerRequest(Object *text) {
    if (text->bytes == "NIL") return V(&g_nil);
    if (text->bytes == "NULS") return MakeString(std::string("x\0y\0\0", 5));
    if (text->bytes == "SUBCLASS") return Make(Object::String, &g_classSubString, "sub");
    return V(text);
}

}  // namespace

extern "C" {

VALUE rb_cObject = 0;

void ruby_sysinit(int *, char ***) {
    g_sysinitCalled = true;
    Note("ruby_sysinit");
}
void ruby_init_stack(volatile VALUE *) {}
int ruby_setup(void) {
    Note("ruby_setup");
    if (!g_sysinitCalled) return 1;
    if (!g_setUp) {
        g_setUp = true;
        g_classSubString.klass = &g_classString;
        rb_cObject = V(&g_classObject);
    }
    return 0;
}
void *ruby_options(int, char **) { return &g_other; }
int ruby_executable_node(void *node, int *status) {
    *status = 0;
    return node != nullptr;
}
int ruby_cleanup(int ex) {
    Note("ruby_cleanup");
    return ex;
}

VALUE rb_eval_string(const char *text) {
    const std::string program(text);
    if (program == "nil") return V(&g_nil);
    if (program == "true") return V(&g_true);
    if (program == "false") return V(&g_false);
    if (program == "String.instance_method(:bytesize)") return Make(Object::Method, nullptr, "unbound");
    // Class.new(Name) ...: a subclass of Name.  Lines of comments before it
    // are passed over.
    std::size_t start = program.find_first_not_of(" \t\r\n");
    while (start != std::string::npos && program[start] == '#') {
        const std::size_t end = program.find('\n', start);
        start = end == std::string::npos ? end : program.find_first_not_of(" \t\r\n", end);
    }
    const std::string classNew = "Class.new(";
    if (start != std::string::npos && program.compare(start, classNew.size(), classNew) == 0) {
        const std::size_t open = start + classNew.size();
        const std::size_t close = program.find(')', open);
        if (close != std::string::npos) {
            auto *klass = new Object{Object::Class, ClassNamed(program.substr(open, close - open)), ""};
            return V(klass);
        }
    }
    if (program == "Shiori.new") {
        Note("Shiori.new");
        return Make(Object::Instance, &g_classShiori);
    }
    return V(&g_nil);
}

VALUE rb_funcallv(VALUE recv, ID mid, int argc, const VALUE *argv) {
    Object *self = O(recv);
    const std::string &name = Name(mid);
    Object *arg0 = argc > 0 ? O(argv[0]) : nullptr;
    if (self->kind == Object::Instance) {
        Note("Shiori#" + name);
        if (name == "load") return V(arg0->bytes.find("decline") == std::string::npos ? &g_true : &g_false);
        if (name == "unload") return V(&g_true);
        if (name == "request") return AnswerRequest(arg0);
        return V(&g_nil);
    }
    if (self->kind == Object::Class && (self == &g_classFile || IsA(self, &g_classFile)) && name == "new") {
        Note("File.new " + arg0->bytes);
        if (std::FILE *file = std::fopen(arg0->bytes.c_str(), "wb")) std::fclose(file);
        return Make(Object::File, self, arg0->bytes);
    }
    if (self->kind == Object::String && name == "bytesize")
        return Make(Object::Integer, nullptr, std::string(), static_cast<long>(self->bytes.size()));
    // String.instance_method(:bytesize).bind_call(s)
    if (self->kind == Object::Method && name == "bind_call")
        return Make(Object::Integer, nullptr, std::string(), static_cast<long>(arg0->bytes.size()));
    return V(&g_nil);
}

VALUE rb_protect(ProtectedBody body, VALUE arg, int *state) {
    if (state != nullptr) *state = 0;
    return body(arg);
}
VALUE rb_errinfo(void) { return V(&g_nil); }
void rb_set_errinfo(VALUE) {}

// The stand-in runs no threads but the caller's.
int rb_thread_alone() { return 1; }

void *rb_thread_call_without_gvl(void *(*func)(void *), void *data1, void (*)(void *), void *) {
    return func(data1);
}
void rb_add_event_hook(script::ruby::EventHook, script::ruby::EventFlags, VALUE) {}

ID rb_intern(const char *name) {
    for (std::size_t i = 0; i < g_names.size(); ++i)
        if (g_names[i] == name) return i + 1;
    g_names.emplace_back(name);
    return g_names.size();
}
VALUE rb_id2sym(ID) { return V(&g_other); }
VALUE rb_path2class(const char *path) { return V(ClassNamed(path)); }
VALUE rb_obj_is_kind_of(VALUE obj, VALUE klass) { return V(IsA(O(obj), O(klass)) ? &g_true : &g_false); }
VALUE rb_obj_class(VALUE obj) { return O(obj)->klass ? V(O(obj)->klass) : V(&g_nil); }
VALUE rb_class_name(VALUE klass) { return MakeString(O(klass)->bytes); }
VALUE rb_const_get(VALUE, ID name) {
    if (Name(name) == "TOPLEVEL_BINDING") return V(&g_binding);
    if (Name(name) == "NULL") return MakeString("NUL");
    return V(&g_nil);
}
int rb_const_defined_at(VALUE, ID) { return 0; }
VALUE rb_const_remove(VALUE, ID) { return V(&g_nil); }
void rb_const_set(VALUE, ID name, VALUE value) {
    if (Name(name) == "STDOUT") g_stdout = O(value);
}
VALUE rb_gv_get(const char *name) {
    const std::string global(name);
    if (global == "$LOAD_PATH") return V(&g_loadPath);
    if (global == "$stderr" || global == "$>") return V(g_stdout);
    return V(&g_nil);
}
VALUE rb_gv_set(const char *name, VALUE value) {
    if (std::string(name) == "$>") g_stdout = O(value);
    return value;
}
VALUE rb_obj_freeze(VALUE obj) { return obj; }
VALUE rb_proc_new(ProcBody, VALUE) { return V(&g_nil); }

VALUE rb_str_new(const char *ptr, long len) { return MakeString(std::string(ptr, static_cast<std::size_t>(len))); }
VALUE rb_str_new_cstr(const char *ptr) { return MakeString(ptr); }
VALUE rb_str_cat(VALUE str, const char *ptr, long len) {
    O(str)->bytes.append(ptr, static_cast<std::size_t>(len));
    return str;
}
VALUE rb_str_cat_cstr(VALUE str, const char *ptr) {
    O(str)->bytes += ptr;
    return str;
}
VALUE rb_str_append(VALUE str, VALUE other) {
    O(str)->bytes += O(other)->bytes;
    return str;
}
VALUE rb_str_dup(VALUE str) { return MakeString(O(str)->bytes); }
char *rb_string_value_ptr(volatile VALUE *ptr) { return O(*ptr)->bytes.data(); }
long rb_num2long(VALUE num) { return O(num)->number; }
VALUE rb_int2inum(std::intptr_t n) { return Make(Object::Integer, nullptr, std::string(), static_cast<long>(n)); }
VALUE rb_float_new(double) { return Make(Object::Other, nullptr); }

VALUE rb_ary_push(VALUE ary, VALUE item) {
    if (O(ary) == &g_loadPath) Note("$LOAD_PATH << " + O(item)->bytes);
    return ary;
}
VALUE rb_ary_unshift(VALUE ary, VALUE item) {
    if (O(ary) == &g_loadPath) Note("$LOAD_PATH >> " + O(item)->bytes);
    return ary;
}
VALUE rb_ary_includes(VALUE, VALUE) { return V(&g_false); }
VALUE rb_io_write(VALUE io, VALUE str) {
    if (O(io)->kind == Object::File)
        if (std::FILE *file = std::fopen(O(io)->bytes.c_str(), "ab")) {
            std::fwrite(O(str)->bytes.data(), 1, O(str)->bytes.size(), file);
            std::fclose(file);
        }
    return str;
}
#ifndef STAND_IN_INCOMPLETE
void rb_gc_register_address(VALUE *address) { g_registered.push_back(address); }
#endif

const char *stand_in_journal(void) { return g_journal.c_str(); }

}  // extern "C"
