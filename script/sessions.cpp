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

// The interpreter's own library as it started: the load path without the
// entries the module put there for the first ghost.  Wherever it sits (in
// the ghost's folder, beside the module, installed), what lies under these
// entries is the interpreter's, never the ghost's.
constexpr const char *kInterpreterLibrary = R"(->(ours) {
  ours = ours.map(&:b)
  $LOAD_PATH.map { |entry| entry.to_s.dup.freeze }.reject { |entry| ours.include?(entry.b) }.freeze
})";

// Which paths are a ghost's, given its base directory and the
// interpreter's own library entries: a lambda that answers for a path.  A
// path is the ghost's when it lies under its directory (as given, expanded,
// or with links resolved) and not deeper under one of the interpreter's
// library folders (its load path as it started, and the folders of its
// gems: its own gem folder, and RubyGems' once that runs).  An interpreter
// carried in the ghost's folder thus keeps its library.  Paths are compared
// as UTF-8 bytes where they convert: on Windows the interpreter records
// required files in its own encoding, while the directory comes in the ANSI
// code page's.
constexpr const char *kGhostPaths = R"(->(dir, library) {
  bytes = ->(path) { path = path.to_s; (path.encode(Encoding::UTF_8) rescue path).b }
  folder = ->(path) { path = bytes.(path); path.end_with?('/') ? path : path + '/' }
  spellings = ->(d) { [File.expand_path(d), (File.realpath(d) rescue nil)].compact.map(&folder) }
  roots = ([bytes.(dir)] + spellings.(dir)).uniq
  gems = (::Gem.path if defined?(::Gem) && ::Gem.respond_to?(:path)) rescue nil
  # The gems found without RubyGems come from the interpreter's own gem
  # folder, which rbconfig (loaded to find them) names.
  own = (File.join(RbConfig::CONFIG['rubylibprefix'], 'gems', RbConfig::CONFIG['ruby_version']) if defined?(::RbConfig))
  interpreters = (library.to_a + Array(gems) + Array(own)).flat_map { |d| spellings.(d) rescue [] }.uniq
  deepest = ->(path, folders) { folders.select { |f| path.start_with?(f) }.map(&:size).max }
  ->(path) {
    next false if path.nil?
    s = folder.(path)
    ghost = deepest.(s, roots)
    lib = ghost && deepest.(s, interpreters)
    !ghost.nil? && (lib.nil? || lib < ghost)
  }
})";

// Removes what a ghost defined at the top level, given which paths are its
// own (kGhostPaths) and the top level as its session began (nil when
// unknown).  Whatever its own files defined goes, by the paths the
// interpreter recorded; and whatever appeared during the session goes too
// unless a library file defined it: what eval, define_method or alias made,
// and modules of the ghost's own mixed into Object or the top-level object
// are emptied, since a module cannot be taken out of the ancestors again.
// Then its entries of $LOADED_FEATURES and of the load path.  Answers the
// classes and modules it removed.
constexpr const char *kForgetGhost = R"(->(inside, before) {
  library_file = ->(path) { path && !inside.(path) && File.file?(path) }
  before ||= {}
  fresh = ->(key, now) { before[key] ? now - before[key] : [] }
  removed = []
  gone = []
  Object.constants.each do |name|
    where = (Object.const_source_location(name) rescue nil)
    next unless where && !where.empty?
    ghosts = inside.(where[0]) || (fresh.(:constants, [name]).any? && !library_file.(where[0]))
    next unless ghosts
    value = (Object.const_get(name) rescue nil)
    gone << value if value.is_a?(Module)
    Object.send(:remove_const, name)
    removed << name
  end
  own = Object.private_instance_methods(false) + Object.public_instance_methods(false) +
        Object.protected_instance_methods(false)
  new_methods = fresh.(:methods, own)
  own.each do |name|
    where = Object.instance_method(name).source_location
    ghosts = (where && inside.(where[0])) || (new_methods.include?(name) && !library_file.(where&.first))
    Object.send(:remove_method, name) if ghosts
  end
  main = TOPLEVEL_BINDING.receiver
  singles = main.singleton_methods(false)
  new_singles = fresh.(:main_methods, singles)
  singles.each do |name|
    where = main.method(name).source_location
    ghosts = (where && inside.(where[0])) || (new_singles.include?(name) && !library_file.(where&.first))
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
  # Changed only when something goes: after any change of
  # $LOADED_FEATURES, Ruby 3.1 looks at every loaded file again at the next
  # require, even when nothing was taken out.
  [$LOADED_FEATURES, $LOAD_PATH].each { |list| list.reject! { |path| inside.(path) } if list.any? { |path| inside.(path) } }
  gone
})";

// Lets the classes and modules a ghost left be collected, given which
// paths are its own and the modules kForgetGhost removed.  The interpreter
// caches the method look-ups of calls made from C (the module's calls of
// the instance, a library's call of to_s) in a table of its own, and each
// cached method holds its class and all that the class references, so
// without help every session's classes would stay.  Setting a method's
// visibility to another and back changes nothing else and drops its cached
// look-ups.  That is done for the methods of the removed modules and of the
// modules named under them, and of every anonymous module with a method in
// the ghost's files.
constexpr const char *kReleaseClasses = R"(->(inside, gone) {
  methods = ->(m) { m.private_instance_methods(false) + m.protected_instance_methods(false) + m.public_instance_methods(false) }
  # The singleton class is taken as its methods' owner: asking for it by
  # singleton_class would make it one of its own, and show it.
  levels = ->(mod) {
    single = (mod.singleton_methods(false).first unless mod.singleton_class?)
    single ? [mod, mod.method(single).owner] : [mod]
  }
  # Module's own setters: a ghost's class may define a method named public.
  set = %i[public private protected].to_h { |v| [v, Module.instance_method(v)] }
  release = ->(mod) {
    levels.(mod).each do |m|
      { private: m.private_instance_methods(false), protected: m.protected_instance_methods(false),
        public: m.public_instance_methods(false) }.each do |visibility, names|
        other = visibility == :public ? :private : :public
        names.each { |n| (set[other].bind_call(m, n); set[visibility].bind_call(m, n)) rescue nil }
      end
    end
  }
  released = {}.compare_by_identity
  # A module named under a removed one is the ghost's, found below by its
  # name where it is a private constant, which constants does not list.
  prefixes = gone.filter_map { |mod| "#{mod.name}::" if mod.name }
  until gone.empty?
    mod = gone.pop
    next if released[mod]
    released[mod] = true
    begin
      prefix = "#{mod.name}::"
      mod.constants(false).each do |c|
        inner = (mod.const_get(c, false) rescue nil)
        gone << inner if inner.is_a?(Module) && inner.name.to_s.start_with?(prefix)
      end
      release.(mod)
    rescue StandardError
      nil
    end
  end
  ghost_method = ->(m, n) { inside.((m.instance_method(n).source_location rescue nil)&.first) }
  ObjectSpace.each_object(Module) do |mod|
    next if released[mod]
    name = mod.name
    next if name && prefixes.none? { |prefix| name.start_with?(prefix) }
    released[mod] = true
    release.(mod) if name || levels.(mod).any? { |m| methods.(m).any? { |n| ghost_method.(m, n) } }
  rescue StandardError
    nil
  end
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
VALUE g_ghostPaths = 0;
VALUE g_forgetGhost = 0;
VALUE g_releaseClasses = 0;
VALUE g_endSession = 0;
VALUE g_flushFiles = 0;
VALUE g_topLevelNow = 0;
// The top level as the latest session began: kTopLevelNow's answer.
VALUE g_topLevelBefore = 0;
// The interpreter's own library entries: kInterpreterLibrary's answer.
VALUE g_interpreterLibrary = 0;

}  // namespace

namespace session {

bool InterpreterReady() { return g_ready.load(); }

bool InForkedChild() { return g_ready.load() && platform::GetCurrentProcessId() != g_processId.load(); }

void FlushFiles() {
    if (!rb::Test(g_flushFiles)) return;
    rb::ProtectAndReport("flushing files", [] { rb::Call(g_flushFiles, "call"); });
}

}  // namespace session

void BeginSession(const char *baseDirectory) {
    if (!g_ready.load()) {
        rb::KeepAlive(&g_ghostPaths);
        rb::KeepAlive(&g_forgetGhost);
        rb::KeepAlive(&g_releaseClasses);
        rb::KeepAlive(&g_endSession);
        rb::KeepAlive(&g_flushFiles);
        rb::KeepAlive(&g_topLevelNow);
        rb::KeepAlive(&g_topLevelBefore);
        rb::KeepAlive(&g_interpreterLibrary);
        rb::ProtectAndReport("preparing sessions", [&] {
            g_ghostPaths = rb::Evaluate(kGhostPaths);
            g_forgetGhost = rb::Evaluate(kForgetGhost);
            g_releaseClasses = rb::Evaluate(kReleaseClasses);
            g_endSession = rb::Evaluate(kEndSession);
            g_flushFiles = rb::Evaluate(kFlushFiles);
            g_topLevelNow = rb::Evaluate(kTopLevelNow);
            // The first set-up follows the start, whose load path holds
            // this ghost's entries ahead of the interpreter's own.
            VALUE ours = rb::Evaluate("[]");
            for (const std::string &entry : LoadPathEntries(baseDirectory))
                rb::Api().rb_ary_push(ours, rb::PathString(entry));
            g_interpreterLibrary = rb::Call(rb::Evaluate(kInterpreterLibrary), "call", 1, &ours);
        });
        session::PrepareProcessEnds();
        g_processId = platform::GetCurrentProcessId();
        g_ready = true;
    }
    g_sessionDirectory = baseDirectory;
    g_topLevelBefore = rb::Nil();
    if (rb::Test(g_topLevelNow))
        rb::ProtectAndReport("noting the top level", [] { g_topLevelBefore = rb::Call(g_topLevelNow, "call"); });
    signals::KeepChildHandler();
    signals::NoteSessionBegins();
}

void ForgetPreviousSession() {
    if (g_sessionDirectory.empty() || !rb::Test(g_forgetGhost)) return;
    auto known = [](VALUE value) { return value != 0 ? value : rb::Nil(); };
    VALUE inside = 0;
    VALUE gone = 0;
    rb::ProtectAndReport("removing the previous ghost", [&] {
        VALUE paths[] = {rb::PathString(g_sessionDirectory), known(g_interpreterLibrary)};
        inside = rb::Call(g_ghostPaths, "call", 2, paths);
        VALUE forget[] = {inside, known(g_topLevelBefore)};
        gone = rb::Call(g_forgetGhost, "call", 2, forget);
    });
    if (!rb::Test(gone)) return;
    rb::ProtectAndReport("releasing the previous ghost's classes", [&] {
        VALUE release[] = {inside, gone};
        rb::Call(g_releaseClasses, "call", 2, release);
    });
    // The previous ghost's objects are old by now, and only a full
    // collection frees old objects; left to the interpreter's own timing,
    // it comes after the heap has grown by about as much again, and the
    // resident memory grows reload after reload.  Made here, after the
    // lambdas above returned, their own lists of the ghost's modules are
    // garbage too.
    rb::ProtectAndReport("collecting the previous ghost's objects", [] { rb::Evaluate("GC.start"); });
}

void EndSession() {
    SHIORI_ON_WORKER();
    saori::CloseAll();
    if (!g_ready.load() || !rb::Test(g_endSession)) return;
    rb::ProtectAndReport("ending the session", [] {
        VALUE bound = rb::Float(kThreadEndSeconds);
        rb::Call(g_endSession, "call", 1, &bound);
    });
    signals::UndoSessionSignals();
    session::FlushFiles();
}

bool InterpreterStartedHere() { return rb::StartedHere(); }

}  // namespace script
