// Sessions in one interpreter: each set-up after the first starts from what
// the interpreter was before the previous ghost's files ran, and each
// session's threads and files end with it.
#include <atomic>
#include <cstdio>
#include <string>

#include "script/environment.h"
#include "script/interpreter.h"
#include "script/session_state.h"
#include "script/sessions.h"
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

// Removes what a ghost defined from its own files, given its base
// directory: the script and everything under the directory, by the paths
// the interpreter recorded (as given, expanded, and with links resolved).
constexpr const char *kForgetGhost = R"(->(dir) {
  roots = [dir.b]
  [File.expand_path(dir), (File.realpath(dir) rescue nil)].compact.each do |d|
    d = d.b
    roots << (d.end_with?('/') ? d : d + '/')
  end
  roots.uniq!
  inside = ->(path) { s = path.to_s.b; roots.any? { |r| s.start_with?(r) } }
  Object.constants.each do |name|
    where = (Object.const_source_location(name) rescue nil)
    Object.send(:remove_const, name) if where && !where.empty? && inside.(where[0])
  end
  own = Object.private_instance_methods(false) + Object.public_instance_methods(false) +
        Object.protected_instance_methods(false)
  own.each do |name|
    where = Object.instance_method(name).source_location
    Object.send(:remove_method, name) if where && inside.(where[0])
  end
  main = TOPLEVEL_BINDING.receiver
  main.singleton_methods(false).each do |name|
    where = main.method(name).source_location
    main.singleton_class.send(:remove_method, name) if where && inside.(where[0])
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
        rb::Protect("preparing sessions", [] {
            g_forgetGhost = rb::Evaluate(kForgetGhost);
            g_endSession = rb::Evaluate(kEndSession);
            g_flushFiles = rb::Evaluate(kFlushFiles);
        });
        session::InstallForkHook();
        g_processId = platform::GetCurrentProcessId();
        g_ready = true;
    }
    g_sessionDirectory = baseDirectory;
}

void ForgetPreviousSession() {
    if (g_sessionDirectory.empty() || !rb::Test(g_forgetGhost)) return;
    rb::Protect("removing the previous ghost", [] {
        VALUE directory = rb::PathString(g_sessionDirectory);
        rb::Call(g_forgetGhost, "call", 1, &directory);
    });
}

void EndSession() {
    SHIORI_ON_WORKER();
    if (!g_ready.load() || !rb::Test(g_endSession)) return;
    rb::Protect("ending the session", [] {
        VALUE bound = rb::Float(kThreadEndSeconds);
        rb::Call(g_endSession, "call", 1, &bound);
    });
    session::FlushFiles();
}

bool InterpreterStartedHere() { return rb::StartedHere(); }

void ReportGhostAlreadyRunning(const ByteString &baseDirectory) {
    WriteConsoleLine(baseDirectory.c_str(),
                     "The ghost did not start: another ghost is running in this process's Ruby "
                     "interpreter, and one process can run one Ruby ghost at a time.\n");
}

}  // namespace script
