// The worker's operations on the interpreter: set-up, and the script's three
// methods answered as verdicts and replies.  Every call into the
// interpreter is protected, so no script can take the worker down.
#include "script/script_host.h"

#include <cstdio>
#include <string>

#include "bytes/error_reply.h"
#include "script/environment.h"
#include "script/error_description.h"
#include "script/interpreter.h"
#include "script/loading.h"
#include "script/session_state.h"
#include "script/worker_affinity.h"

namespace script {
namespace {

using rb::VALUE;

enum class State {
    NotStarted,   // no set-up has run yet
    Running,      // this module's interpreter runs on the worker thread
    Unavailable,  // no interpreter this module may drive
};

State g_state = State::NotStarted;
void *g_stackBase = nullptr;

// The script's one instance.  0 (false) until a set-up makes one.
VALUE g_shioriInstance = 0;

// Request bytes handed to the script since the last collection.  The
// interpreter collects Strings only after some 16 MiB of new allocations,
// so without help every request's String would sit in memory until then.
std::size_t g_requestBytesSinceCollection = 0;
constexpr std::size_t kCollectAfterRequestBytes = 512u << 10;

// The script's method names, looked up once the interpreter runs.
struct Methods {
    rb::ID load, unload, request;
} g_methods{};

bool HaveInstance() { return g_state == State::Running && rb::Test(g_shioriInstance); }

// Calls one of the instance's methods; whether it answered exactly true
// (false when it raised).
bool CallScriptTrue(const char *what, rb::ID method, int argc, const VALUE *argv) {
    VALUE answer = 0;
    if (!rb::Protect(what, [&] { answer = rb::Call(g_shioriInstance, method, argc, argv); })) return false;
    return rb::IsTrue(answer);
}

// The error reply to a request whose call failed or answered no String:
// for a 3.x request it says what went wrong, for the host to show.
Reply ScriptFailureReply(std::string_view request, const rb::Outcome &outcome, std::optional<VALUE> answer) {
    if (RequestVersion(request) != ShioriVersion::Three) return Reply::Fixed(ErrorReplyFor(request));
    try {
        ByteString reply = ScriptErrorReply(request, DescribeFailure("Shiori#request", outcome, answer, request));
        return Reply::Copy(reply.data(), reply.size());
    } catch (...) {
        return Reply::Fixed(ErrorReplyFor(request));
    }
}

enum class Start {
    Started,
    NoInterpreter,  // none to bind: nothing was started, a later set-up looks again
    Failed,         // none this module may drive, for the life of the process
};

Start StartInterpreter(const char *baseDirectory) {
    std::string failure;
    if (!rb::Bind(&failure)) {
        WriteConsoleLine(baseDirectory, (failure + "\n").c_str());
        return Start::NoInterpreter;
    }
    if (ForeignInterpreterRunning()) {
        ReportForeignInterpreter(ByteString(baseDirectory));
        return Start::Failed;
    }
    if (!rb::Start(g_stackBase, LoadPathEntries(baseDirectory))) {
        WriteConsoleLine(baseDirectory, "The ghost did not start: the Ruby interpreter could not be started.\n");
        return Start::Failed;
    }
    g_shioriInstance = rb::False();
    const bool started = rb::Protect("starting the interpreter", [] {
        rb::KeepAlive(&g_shioriInstance);
        const ruby::Functions &api = rb::Api();
        g_methods = {api.rb_intern("load"), api.rb_intern("unload"), api.rb_intern("request")};
    });
    return started ? Start::Started : Start::Failed;
}

}  // namespace

void NoteThreadStackBase(void *base) { g_stackBase = base; }

bool ForeignInterpreterRunning() { return !rb::StartedHere() && rb::AnyInterpreterRunning(); }

void ReportForeignInterpreter(const ByteString &baseDirectory) {
    WriteConsoleLine(baseDirectory.c_str(),
                     "The ghost did not start: this process already runs a Ruby interpreter "
                     "that this module did not start, and the module can only run scripts "
                     "in its own.\n");
}

void SetUp(const char *baseDirectory) {
    SHIORI_ON_WORKER();
    switch (g_state) {
    case State::Unavailable:
        return;
    case State::NotStarted:
        switch (StartInterpreter(baseDirectory)) {
        case Start::NoInterpreter:
            return;
        case Start::Failed:
            g_state = State::Unavailable;
            return;
        case Start::Started:
            break;
        }
        g_state = State::Running;
        break;
    case State::Running:
        // A new session: the previous instance is not this ghost's.
        g_shioriInstance = rb::False();
        ForgetPreviousSession();
        AddToLoadPath(LoadPathEntries(baseDirectory));
        break;
    }
    BeginSession(baseDirectory);
    SelectCharacterCode();
    OpenConsole(baseDirectory);
    LoadScript(baseDirectory, &g_shioriInstance);
}

std::optional<int> Load(const ByteString &baseDirectory) {
    SHIORI_ON_WORKER();
    if (!HaveInstance()) return 0;
    VALUE directory = 0;
    if (!rb::Protect("Shiori#load", [&] { directory = rb::TextString(baseDirectory); })) return 0;
    return CallScriptTrue("Shiori#load", g_methods.load, 1, &directory) ? 1 : 0;
}

std::optional<int> Unload() {
    SHIORI_ON_WORKER();
    // A set-up that made no instance leaves nothing to keep: the session
    // ends, and the next load sets everything up again.
    if (!HaveInstance()) return 1;
    return CallScriptTrue("Shiori#unload", g_methods.unload, 0, nullptr) ? 1 : 0;
}

std::optional<Reply> Request(std::string_view request) {
    SHIORI_ON_WORKER();
    if (!HaveInstance()) return Reply::Fixed(ErrorReplyFor(request));
    VALUE text = 0;
    if (!rb::Protect("Shiori#request", [&] { text = rb::TextString(request); }))
        return Reply::Fixed(ErrorReplyFor(request));
    // Empty when the call raised.  The answer's bytes are read in the same
    // protected call, and stay valid while nothing runs in the interpreter.
    std::optional<VALUE> answer;
    bool answeredString = false;
    std::string_view bytes;
    rb::Outcome outcome = rb::Protect("Shiori#request", [&] {
        const VALUE made = rb::Call(g_shioriInstance, g_methods.request, 1, &text);
        answer = made;
        if (!rb::IsString(made)) return;
        bytes = rb::BytesOf(made);
        answeredString = true;
    });
    Reply reply;
    if (outcome && answeredString) {
        // Straight into the host's block: the one copy of the answer.
        reply = Reply::Copy(bytes.data(), bytes.size());
    } else {
        reply = ScriptFailureReply(request, outcome, answer);
    }
    g_requestBytesSinceCollection += request.size();
    if (g_requestBytesSinceCollection >= kCollectAfterRequestBytes) {
        g_requestBytesSinceCollection = 0;
        rb::Protect("collecting garbage", [] { rb::CollectYoungGarbage(); });
    }
    return reply;
}

}  // namespace script
