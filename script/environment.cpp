/*
 * Prepares what a script finds around it: library folders at the front of the load path, $KCODE,
 * and a console file in place of standard output and error. The Ruby work runs under
 * rb::ProtectAndReport and needs a running interpreter, while WriteConsoleLine and LoadPathEntries
 * do without one. OpenConsole closes the old console, opens the new one, redirects output to it
 * and only then makes errors visible. g_console carries the console from one set-up to the next
 * and to LetConsoleGo.
 */
#include "script/environment.h"

#include <cstdio>

#include "platform/platform.h"
#include "script/embedded_ruby.h"
#include "script/interpreter.h"

namespace script {
namespace {

constexpr const char *kLibraryRoot = "rubylib";
// The library tree's subdirectories, joined with the platform's separator.
constexpr const char *kLibrarySubdirectories[] = {"cgi", "irb", "net", "uri", "shell", "i586-mswin32"};
constexpr const char *kConsoleFile = "ruby_console.txt";

using rb::VALUE;

// The console in use, kept reachable so that it can be closed when the
// next set-up replaces it.  0 or nil when there is none.
VALUE g_console = 0;

// Replaces a constant without the warning that plain reassignment prints.
void ReplaceConstant(const char *name, VALUE value) {
    const ruby::Functions &api = rb::Api();
    const VALUE object = *api.rb_cObject;
    rb::ID id = api.rb_intern(name);
    if (api.rb_const_defined_at(object, id)) api.rb_const_remove(object, id);
    api.rb_const_set(object, id, value);
}

VALUE g_consoleClass = 0;

VALUE g_keepErroredConsole = 0;

void KeepErroredConsole(const std::string &path) {
    rb::ProtectAndReport("keeping the previous console", [&] {
        // Evaluated at the first call and then reused; if the evaluation raises, the variable
        // stays unset and the next set-up tries again.
        if (!rb::Test(g_keepErroredConsole)) {
            g_keepErroredConsole = rb::Evaluate(kKeepErroredConsole);
            rb::KeepAlive(&g_keepErroredConsole);
        }
        VALUE file = rb::PathString(path);
        rb::Call(g_keepErroredConsole, "call", 1, &file);
    });
}

// May raise, so it has to be called under protection, as both calls in OpenConsole are.
VALUE OpenForWriting(VALUE path) {
    if (!rb::Test(g_consoleClass)) {
        g_consoleClass = rb::Evaluate(kConsoleClass);
        rb::KeepAlive(&g_consoleClass);
    }
    VALUE args[] = {path, rb::TextString("w")};
    return rb::Call(g_consoleClass, "new", 2, args);
}

}  // namespace

void WriteConsoleLine(const char *baseDirectory, const char *line) {
    const std::string path = std::string(baseDirectory) + kConsoleFile;
    if (std::FILE *console = std::fopen(path.c_str(), "w")) {
        std::fputs(line, console);
        std::fclose(console);
    }
}

std::vector<std::string> LoadPathEntries(const char *baseDirectory) {
    std::string root = std::string(baseDirectory) + kLibraryRoot;
    std::vector<std::string> entries{root};
    for (const char *subdirectory : kLibrarySubdirectories)
        entries.push_back(root + platform::kDirectorySeparator + subdirectory);
    return entries;
}

void AddToLoadPath(const std::vector<std::string> &entries) {
    rb::ProtectAndReport("setting up the load path", [&] {
        const ruby::Functions &api = rb::Api();
        VALUE path = api.rb_gv_get("$LOAD_PATH");
        // Inserting at the front in reverse keeps the entries in their listed order, so the root
        // ends up ahead of its subdirectories when none was present.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            VALUE text = rb::PathString(*entry);
            if (!rb::Test(api.rb_ary_includes(path, text))) api.rb_ary_unshift(path, text);
        }
    });
}

void SelectCharacterCode() {
    rb::ProtectAndReport("setting $KCODE", [] { rb::Api().rb_gv_set("$KCODE", rb::TextString("SJIS")); });
}

void OpenConsole(const char *baseDirectory) {
    // The variable is registered once, by its address, which covers each console assigned later. A
    // registration that raised is tried again at the next set-up.
    static bool kept = false;
    if (!kept && rb::ProtectAndReport("keeping the console", [] { rb::KeepAlive(&g_console); })) kept = true;
    // Until the new console is in place, errors have nowhere to go.
    rb::SetErrorsVisible(false);
    const ruby::Functions &api = rb::Api();
    VALUE droppedNote = 0;
    if (rb::Test(g_console)) {
        VALUE previous = g_console;
        // Cleared first, so that a close that raises is not repeated on the same console at the
        // next set-up.
        g_console = rb::Nil();
        rb::ProtectAndReport("closing the previous console", [&] {
            droppedNote = rb::Call(previous, "dropped_note");
            rb::Call(previous, "close_console");
        });
    }
    const std::string path = std::string(baseDirectory) + kConsoleFile;
    // Has its place between the two: the previous console is closed, and the new one is not yet
    // opened at this path.
    KeepErroredConsole(path);
    VALUE console = 0;
    if (!rb::ProtectAndReport("opening the console", [&] { console = OpenForWriting(rb::PathString(path)); }))
        rb::ProtectAndReport("opening the null device", [&] {
            console = OpenForWriting(api.rb_const_get(rb::ClassNamed("File"), api.rb_intern("NULL")));
        });
    // With no console and no null device, errors stay hidden and the previous console's note is
    // lost.
    if (!rb::Test(console)) return;
    g_console = console;
    rb::ProtectAndReport("directing output to the console", [&] {
        api.rb_gv_set("$>", console);
        VALUE sync = rb::True();
        rb::Call(console, "sync=", 1, &sync);
        api.rb_gv_set("$stderr", console);
        ReplaceConstant("STDOUT", console);
        ReplaceConstant("STDERR", console);
    });
    rb::SetErrorsVisible(true);
    // What the previous session's console could not take, said once.
    if (rb::IsString(droppedNote))
        rb::ProtectAndReport("writing to the console", [&] { api.rb_io_write(console, droppedNote); });
}

// g_console keeps its value, so the next OpenConsole still closes this console.
void LetConsoleGo() {
    if (!rb::Test(g_console)) return;
    rb::ProtectAndReport("letting the console go", [] { rb::Call(g_console, "let_go"); });
}

}  // namespace script
