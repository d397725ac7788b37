// Sessions in one interpreter: each set-up after the first starts from what
// the interpreter was before the previous ghost's files ran, and each
// session's threads and files end with it.
#include <atomic>
#include <cstdio>
#include <string>

#include "script/environment.h"
#include "script/interpreter.h"
#include "script/forked_child.h"
#include "script/saori.h"
#include "script/sessions.h"
#include "script/signals.h"
#include "script/worker_affinity.h"

namespace script {
namespace {

std::atomic<bool> g_ready{false};
// The process that started the interpreter: a fork's child differs.
std::atomic<platform::DWORD> g_processId{0};

// The base directory of the latest set-up, empty before the first.
std::string g_sessionDirectory;

// A thread of the script gets this long to end once killed.
constexpr double kThreadEndSeconds = 1.0;

// What the top level holds when a session begins, before its script runs:
// Object's constants, its own methods and its ancestors, and the
// top-level object's singleton methods and ancestors.
constexpr const char *kTopLevelNow = R"(-> {
  main = TOPLEVEL_BINDING.receiver
  {
    constants: Object.constants,
    methods: Object.private_instance_methods(false) + Object.public_instance_methods(false) +
             Object.protected_instance_methods(false),
    ancestors: Object.ancestors,
    main_methods: main.singleton_methods(false),
    main_ancestors: main.singleton_class.ancestors,
  }
})";

// Removes what a ghost defined at the top level, given its base directory
// and the top level as its session began (nil when unknown).  Whatever its
// script and the files under its directory defined goes, by the paths the
// interpreter recorded (as given, expanded, and with links resolved); and
// whatever appeared during the session goes too unless a library file
// outside the directory defined it: what eval, define_method or alias made,
// and modules of the ghost's own mixed into Object or the top-level object
// are emptied, since a module cannot be taken out of the ancestors again.
// Then its entries of $LOADED_FEATURES and of the load path.  Paths are
// compared as UTF-8 bytes where they convert: on Windows the interpreter
// records required files in its own encoding, while the directory comes in
// the ANSI code page's.
constexpr const char *kForgetGhost = R"(->(dir, before) {
  bytes = ->(path) { path = path.to_s; (path.encode(Encoding::UTF_8) rescue path).b }
  roots = [bytes.(dir)]
  [File.expand_path(dir), (File.realpath(dir) rescue nil)].compact.each do |d|
    d = bytes.(d)
    roots << (d.end_with?('/') ? d : d + '/')
  end
  roots.uniq!
  inside = ->(path) { s = bytes.(path); roots.any? { |r| s.start_with?(r) } }
  library = ->(path) { path && !inside.(path) && File.file?(path) }
  before ||= {}
  fresh = ->(key, now) { before[key] ? now - before[key] : [] }
  removed = []
  Object.constants.each do |name|
    where = (Object.const_source_location(name) rescue nil)
    next unless where && !where.empty?
    ghosts = inside.(where[0]) || (fresh.(:constants, [name]).any? && !library.(where[0]))
    next unless ghosts
    Object.send(:remove_const, name)
    removed << name
  end
  own = Object.private_instance_methods(false) + Object.public_instance_methods(false) +
        Object.protected_instance_methods(false)
  new_methods = fresh.(:methods, own)
  own.each do |name|
    where = Object.instance_method(name).source_location
    ghosts = (where && inside.(where[0])) || (new_methods.include?(name) && !library.(where&.first))
    Object.send(:remove_method, name) if ghosts
  end
  main = TOPLEVEL_BINDING.receiver
  singles = main.singleton_methods(false)
  new_singles = fresh.(:main_methods, singles)
  singles.each do |name|
    where = main.method(name).source_location
    ghosts = (where && inside.(where[0])) || (new_singles.include?(name) && !library.(where&.first))
    main.singleton_class.send(:remove_method, name) if ghosts
  end
  mixed = fresh.(:ancestors, Object.ancestors) +
          fresh.(:main_ancestors, main.singleton_class.ancestors - [main.singleton_class])
  mixed.each do |mod|
    name = mod.name
    next unless name.nil? || removed.include?(name.split('::').first.to_sym)
    (mod.private_instance_methods(false) + mod.public_instance_methods(false) +
     mod.protected_instance_methods(false)).each { |m| mod.send(:remove_method, m) rescue nil }
    mod.constants(false).each { |c| mod.send(:remove_const, c) rescue nil }
  end
  $LOADED_FEATURES.reject! { |f| inside.(f) }
  $LOAD_PATH.reject! { |p| inside.(p) }
  nil
})";

// Kills and joins every thread but the worker's, within the bound, and
// says which did not end.
constexpr const char *kEndSession = R"(->(bound) {
  me = Thread.current
  others = Thread.list.reject { |t| t.equal?(me) }
  others.each { |t| t.kill rescue nil }
  clock = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
  deadline = clock.() + bound
  others.each do |t|
    left = deadline - clock.()
    begin
      t.join(left > 0 ? left : 0)
    rescue Exception
    end
  end
  others.select(&:alive?).each do |t|
    begin
      $stderr.puts "The ghost's thread #{t.inspect} did not end within #{bound} s of the end of its session and is left running."
    rescue Exception
    end
  end
  # The hooks it registered with the interpreter end with it.
  ObjectSpace.each_object(TracePoint) { |tp| tp.disable if tp.enabled? rescue nil }
  set_trace_func(nil)
  global_variables.each { |g| untrace_var(g) rescue nil }
  nil
})";

// Flushes every open file's buffer to the system.
constexpr const char *kFlushFiles = R"(-> {
  ObjectSpace.each_object(File) do |f|
    begin
      f.flush unless f.closed?
    rescue Exception
    end
  end
  nil
})";

using rb::VALUE;

// The lambdas above, once made; 0 (or nil, from an interpreter that made
// none) until then.
VALUE g_forgetGhost = 0;
VALUE g_endSession = 0;
VALUE g_flushFiles = 0;
VALUE g_topLevelNow = 0;
// The top level as the latest session began: kTopLevelNow's answer.
VALUE g_topLevelBefore = 0;

}  // namespace

namespace session {

bool InterpreterReady() { return g_ready.load(); }

bool InForkedChild() { return g_ready.load() && platform::GetCurrentProcessId() != g_processId.load(); }

void FlushFiles() {
    if (!rb::Test(g_flushFiles)) return;
    rb::Protect("flushing files", [] { rb::Call(g_flushFiles, "call"); });
}

}  // namespace session

void BeginSession(const char *baseDirectory) {
    if (!g_ready.load()) {
        rb::KeepAlive(&g_forgetGhost);
        rb::KeepAlive(&g_endSession);
        rb::KeepAlive(&g_flushFiles);
        rb::KeepAlive(&g_topLevelNow);
        rb::KeepAlive(&g_topLevelBefore);
        rb::Protect("preparing sessions", [] {
            g_forgetGhost = rb::Evaluate(kForgetGhost);
            g_endSession = rb::Evaluate(kEndSession);
            g_flushFiles = rb::Evaluate(kFlushFiles);
            g_topLevelNow = rb::Evaluate(kTopLevelNow);
        });
        session::PrepareProcessEnds();
        g_processId = platform::GetCurrentProcessId();
        g_ready = true;
    }
    g_sessionDirectory = baseDirectory;
    g_topLevelBefore = rb::Nil();
    if (rb::Test(g_topLevelNow))
        rb::Protect("noting the top level", [] { g_topLevelBefore = rb::Call(g_topLevelNow, "call"); });
    signals::KeepChildHandler();
    signals::NoteSessionBegins();
}

void ForgetPreviousSession() {
    if (g_sessionDirectory.empty() || !rb::Test(g_forgetGhost)) return;
    rb::Protect("removing the previous ghost", [] {
        VALUE args[] = {rb::PathString(g_sessionDirectory), g_topLevelBefore != 0 ? g_topLevelBefore : rb::Nil()};
        rb::Call(g_forgetGhost, "call", 2, args);
    });
}

void EndSession() {
    SHIORI_ON_WORKER();
    saori::CloseAll();
    if (!g_ready.load() || !rb::Test(g_endSession)) return;
    rb::Protect("ending the session", [] {
        VALUE bound = rb::Float(kThreadEndSeconds);
        rb::Call(g_endSession, "call", 1, &bound);
    });
    signals::UndoSessionSignals();
    session::FlushFiles();
}

bool InterpreterStartedHere() { return rb::StartedHere(); }

}  // namespace script
