#include "script/environment.h"

#include <cstdio>

#include "platform/platform.h"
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

// The console's class: a File whose writes never fail.  The console is the
// script author's diagnostics, so a write that cannot be made (a full disk,
// a console the script closed) is dropped and the script goes on as if it
// had been made.  The first failure is remembered and said once, on the
// console, as soon as a write works again, or at the start of the next
// set-up's console.  Every way of printing (puts, print, p, warn, <<) ends
// in write, and so do the module's own error reports.  `dropped` is
// [class, message, since, count] of the first failure while it is unsaid.
constexpr const char *kConsoleClass = R"RUBY(
Class.new(File) do
  def write(*args)
    return dropped(args) if @closed_by_script
    if @dropped
      begin
        IO.instance_method(:write).bind_call(self, dropped_note)
        @dropped = nil
      rescue SystemCallError, IOError
        return dropped(args)
      end
    end
    super
  rescue SystemCallError, IOError => e
    @dropped ||= [e.class.name, e.message, Time.now, 0]
    dropped(args)
  end

  # A script that closes its console only stops its output: the file stays
  # open underneath, so that nothing that prints (p flushes as well) fails.
  def close
    return nil if @closed_by_script
    @closed_by_script = true
    @dropped ||= ['IOError', 'closed stream', Time.now, 0]
    nil
  end

  def closed?
    @closed_by_script || super
  end

  # The module's own close, when the next set-up replaces the console.
  def close_console
    IO.instance_method(:close).bind_call(self) unless IO.instance_method(:closed?).bind_call(self)
  end

  def flush
    super
  rescue SystemCallError, IOError
    self
  end

  def dropped(args)
    @dropped[3] += 1
    args.sum { |a| a.to_s.bytesize }
  end

  # What was dropped and why, or nil when nothing was.
  def dropped_note
    return nil unless @dropped
    kind, message, since, count = @dropped
    "(The console could not be written from #{since.strftime('%H:%M:%S')} on: #{message} " \
      "(#{kind}); #{count} #{count == 1 ? 'write was' : 'writes were'} dropped.)\n"
  end
end
)RUBY";

VALUE g_consoleClass = 0;

// Keeps the console of a session that ended with an error (a line the
// module or the kit starts with "Error in ") as "ruby_console.txt.1",
// replacing an older one, so that the next session's fresh console does
// not erase the backtrace being fixed.
constexpr const char *kKeepErroredConsole = R"RUBY(->(path) {
  return nil unless File.file?(path)
  errored = File.open(path, 'rb') { |file| file.each_line.any? { |line| line.start_with?('Error in ') } }
  File.rename(path, path + '.1') if errored
  nil
})RUBY";

VALUE g_keepErroredConsole = 0;

void KeepErroredConsole(const std::string &path) {
    rb::ProtectAndReport("keeping the previous console", [&] {
        if (!rb::Test(g_keepErroredConsole)) {
            g_keepErroredConsole = rb::Evaluate(kKeepErroredConsole);
            rb::KeepAlive(&g_keepErroredConsole);
        }
        VALUE file = rb::PathString(path);
        rb::Call(g_keepErroredConsole, "call", 1, &file);
    });
}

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
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            VALUE text = rb::PathString(*entry);
            if (!rb::Test(api.rb_ary_includes(path, text))) api.rb_ary_unshift(path, text);
        }
    });
}

void SelectCharacterCode() {
    rb::ProtectAndReport("setting $KCODE", [] { rb::Evaluate("$KCODE='SJIS'"); });
}

void OpenConsole(const char *baseDirectory) {
    static bool kept = false;
    if (!kept && rb::ProtectAndReport("keeping the console", [] { rb::KeepAlive(&g_console); })) kept = true;
    // Until the new console is in place, errors have nowhere to go.
    rb::SetErrorsVisible(false);
    const ruby::Functions &api = rb::Api();
    VALUE droppedNote = 0;
    if (rb::Test(g_console)) {
        VALUE previous = g_console;
        g_console = rb::Nil();
        rb::ProtectAndReport("closing the previous console", [&] {
            droppedNote = rb::Call(previous, "dropped_note");
            rb::Call(previous, "close_console");
        });
    }
    const std::string path = std::string(baseDirectory) + kConsoleFile;
    KeepErroredConsole(path);
    VALUE console = 0;
    if (!rb::ProtectAndReport("opening the console", [&] { console = OpenForWriting(rb::PathString(path)); }))
        rb::ProtectAndReport("opening the null device", [&] {
            console = OpenForWriting(api.rb_const_get(rb::ClassNamed("File"), api.rb_intern("NULL")));
        });
    if (!rb::Test(console)) return;
    g_console = console;
    rb::ProtectAndReport("directing output to the console", [&] {
        api.rb_gv_set("$>", console);
        rb::Evaluate("$>.sync=true");
        api.rb_gv_set("$stderr", console);
        ReplaceConstant("STDOUT", console);
        ReplaceConstant("STDERR", console);
    });
    rb::SetErrorsVisible(true);
    // What the previous session's console could not take, said once.
    if (rb::IsString(droppedNote))
        rb::ProtectAndReport("writing to the console", [&] { api.rb_io_write(console, droppedNote); });
}

}  // namespace script
