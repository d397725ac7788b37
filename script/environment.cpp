#include "script/environment.h"

#include "script/interpreter.h"

namespace script {
namespace {

constexpr const char *kLibraryRoot = "rubylib";
// The library tree's subdirectories, with the platform's separator.
constexpr const char *kLibrarySubdirectories[] = {"/cgi", "/irb", "/net", "/uri", "/shell",
                                                  "/i586-mswin32"};
constexpr const char *kConsoleFile = "ruby_console.txt";

// The console in use, kept reachable so that it can be closed when the
// next set-up replaces it.
VALUE g_console = Qnil;

// Replaces a constant without the warning that plain reassignment prints.
void ReplaceConstant(const char *name, VALUE value) {
    ID id = rb_intern(name);
    if (rb_const_defined_at(rb_cObject, id)) rb_const_remove(rb_cObject, id);
    rb_const_set(rb_cObject, id, value);
}

VALUE OpenForWriting(VALUE path) {
    VALUE args[] = {path, rb_str_new_cstr("w")};
    return rb::Call(rb_cFile, "new", 2, args);
}

}  // namespace

std::vector<std::string> LoadPathEntries(const char *baseDirectory) {
    std::string root = std::string(baseDirectory) + kLibraryRoot;
    std::vector<std::string> entries{root};
    for (const char *subdirectory : kLibrarySubdirectories) entries.push_back(root + subdirectory);
    return entries;
}

void AddToLoadPath(const std::vector<std::string> &entries) {
    rb::Protect("setting up the load path", [&] {
        VALUE path = rb_gv_get("$LOAD_PATH");
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            VALUE text = rb::TextString(*entry);
            if (!RTEST(rb_ary_includes(path, text))) rb_ary_unshift(path, text);
        }
    });
}

void SelectCharacterCode() {
    rb::Protect("setting $KCODE", [] { rb::Evaluate("$KCODE='SJIS'"); });
}

void OpenConsole(const char *baseDirectory) {
    static bool kept = false;
    if (!kept) {
        rb::KeepAlive(&g_console);
        kept = true;
    }
    // Until the new console is in place, errors have nowhere to go.
    rb::SetErrorsVisible(false);
    if (!NIL_P(g_console)) {
        VALUE previous = g_console;
        g_console = Qnil;
        rb::Protect("closing the previous console", [&] { rb::Call(previous, "close"); });
    }
    const std::string path = std::string(baseDirectory) + kConsoleFile;
    VALUE console = Qnil;
    if (!rb::Protect("opening the console", [&] { console = OpenForWriting(rb::TextString(path)); }))
        rb::Protect("opening the null device", [&] {
            console = OpenForWriting(rb_const_get(rb_cFile, rb_intern("NULL")));
        });
    if (NIL_P(console)) return;
    g_console = console;
    rb::Protect("directing output to the console", [&] {
        rb_gv_set("$>", console);
        rb::Evaluate("$>.sync=true");
        rb_gv_set("$stderr", console);
        ReplaceConstant("STDOUT", console);
        ReplaceConstant("STDERR", console);
    });
    rb::SetErrorsVisible(true);
}

}  // namespace script
