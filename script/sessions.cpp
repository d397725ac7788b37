// Sessions in one interpreter: each set-up after the first starts from what
// the interpreter was before the previous ghost's files ran, and each
// session's threads and files end with it.
#include <atomic>
#include <cstdio>
#include <string>

#include "script/embedded_ruby.h"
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

using rb::VALUE;

// The lambdas of script/ruby/ (script/embedded_ruby.h), each made when it
// is first needed (rb::EvaluateOnce): those that forget a ghost at the
// next set-up, and those of a session's end, cost a first load nothing.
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

// The ghost's load-path entries as an Array of path Strings.
VALUE LoadPathArray(const char *baseDirectory) {
    VALUE entries = rb::EmptyArray();
    for (const std::string &entry : LoadPathEntries(baseDirectory))
        rb::Api().rb_ary_push(entries, rb::PathString(entry));
    return entries;
}

}  // namespace

namespace session {

bool InterpreterReady() { return g_ready.load(); }

bool InForkedChild() { return g_ready.load() && platform::GetCurrentProcessId() != g_processId.load(); }

void FlushFiles() {
    if (!g_ready.load()) return;
    rb::ProtectAndReport("flushing files", [] { rb::Call(rb::EvaluateOnce(&g_flushFiles, kFlushFiles), "call"); });
}

}  // namespace session

void BeginSession(const char *baseDirectory) {
    if (!g_ready.load()) {
        rb::KeepAlive(&g_topLevelBefore);
        rb::KeepAlive(&g_interpreterLibrary);
        rb::ProtectAndReport("preparing sessions", [&] {
            rb::EvaluateOnce(&g_topLevelNow, kTopLevelNow);
            // The first set-up follows the start, whose load path holds
            // this ghost's entries ahead of the interpreter's own.
            VALUE ours = LoadPathArray(baseDirectory);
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

void ForgetPreviousSession(const char *baseDirectory) {
    if (g_sessionDirectory.empty()) return;
    auto known = [](VALUE value) { return value != 0 ? value : rb::Nil(); };
    VALUE inside = 0;
    VALUE gone = 0;
    rb::ProtectAndReport("removing the previous ghost", [&] {
        VALUE paths[] = {rb::PathString(g_sessionDirectory), known(g_interpreterLibrary)};
        inside = rb::Call(rb::EvaluateOnce(&g_ghostPaths, kGhostPaths), "call", 2, paths);
        VALUE forget[] = {inside, known(g_topLevelBefore), LoadPathArray(baseDirectory)};
        gone = rb::Call(rb::EvaluateOnce(&g_forgetGhost, kForgetGhost), "call", 3, forget);
    });
    if (!rb::Test(gone)) return;
    rb::ProtectAndReport("releasing the previous ghost's classes", [&] {
        VALUE release[] = {inside, gone};
        rb::Call(rb::EvaluateOnce(&g_releaseClasses, kReleaseClasses), "call", 2, release);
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
    if (!g_ready.load()) return;
    rb::ProtectAndReport("ending the session", [] {
        VALUE bound = rb::Float(kThreadEndSeconds);
        rb::Call(rb::EvaluateOnce(&g_endSession, kEndSession), "call", 1, &bound);
    });
    signals::UndoSessionSignals();
    session::FlushFiles();
    LetConsoleGo();
}

bool InterpreterStartedHere() { return rb::StartedHere(); }

}  // namespace script
