// The worker's operations on the interpreter: set-up, and the script's three
// methods answered as verdicts and replies.  Every call into the
// interpreter is protected, so no script can take the worker down.
#include "script/script_host.h"

#include <cstdio>
#include <string>

#include "protocol/error_reply.h"
#include "script/environment.h"
#include "script/error_description.h"
#include "script/gem_paths.h"
#include "script/interpreter.h"
#include "script/kit.h"
#include "script/load_marks.h"
#include "script/loading.h"
#include "script/sessions.h"
#include "script/signals.h"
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

// The script's unload raised.  Hosts do not read unload's verdict: they free
// the module and load it again.  So the session is over for the ghost, and
// the next load sets it up afresh from its files instead of calling load on
// this instance.  An unload that answers false keeps its session.
bool g_unloadRaised = false;

// Why the latest set-up made no instance, in UTF-8: the ErrorDescription of
// every 3.x reply until the next set-up.  Empty when it made one.
std::string g_notStartedWhy;

// Request bytes handed to the script since the last collection.  The
// interpreter collects Strings only after some 16 MiB of new allocations,
// so without help every request's String would sit in memory until then.
std::size_t g_requestBytesSinceCollection = 0;
constexpr std::size_t kCollectAfterRequestBytes = 512u << 10;

// The script's method names, looked up once the interpreter runs.
struct Methods {
    rb::ID load, unload, request;
} g_methods{};

bool HaveInstance() {
    if (g_state != State::Running) return false;
    // Every call of the script finds the module's SIGCHLD handler in place.
    signals::KeepChildHandler();
    return rb::Test(g_shioriInstance);
}

// Calls one of the instance's methods; whether it answered exactly true
// (false when it raised).
bool CallScriptTrue(const char *what, rb::ID method, int argc, const VALUE *argv) {
    VALUE answer = 0;
    if (!rb::ProtectAndReport(what, [&] { answer = rb::Call(g_shioriInstance, method, argc, argv); })) return false;
    return rb::IsTrue(answer);
}

// The error reply to a request whose call failed or answered no String:
// for a 3.x request it says what went wrong, for the host to show.
protocol::Reply ScriptFailureReply(std::string_view request, const rb::Outcome &outcome, std::optional<VALUE> answer) {
    if (protocol::RequestVersion(request) != protocol::ShioriVersion::Three) return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    try {
        const Description why = DescribeFailure("Shiori#request", outcome, answer, request);
        protocol::ByteString reply = protocol::ScriptErrorReply(request, "error", why.text, why.charset);
        return protocol::Reply::Copy(reply.data(), reply.size());
    } catch (...) {
        return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    }
}

enum class Start {
    Started,
    NoInterpreter,  // none to bind: nothing was started, a later set-up looks again
    Failed,         // none this module may drive, for the life of the process
};

// The reason in a console line "The ghost did not start: REASON." for the
// error replies: its place-names kept only while it is plain ASCII, since no
// interpreter runs to read them.
std::string ReasonOf(const std::string &consoleLine) {
    constexpr std::string_view kLead = "The ghost did not start: ";
    std::string reason = consoleLine.rfind(kLead, 0) == 0 ? consoleLine.substr(kLead.size()) : consoleLine;
    for (unsigned char c : reason)
        if (c >= 0x80) {
            reason = reason.substr(0, reason.find(';'));
            break;
        }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
    return reason;
}

Start StartInterpreter(const char *baseDirectory) {
    std::string failure;
    if (!rb::Bind(&failure)) {
        WriteConsoleLine(baseDirectory, (failure + "\n").c_str());
        g_notStartedWhy = ReasonOf(failure);
        return Start::NoInterpreter;
    }
    if (ForeignInterpreterRunning()) {
        ReportForeignInterpreter(protocol::ByteString(baseDirectory));
        g_notStartedWhy = "this process already runs a Ruby interpreter that this module did not start";
        return Start::Failed;
    }
    if (!rb::Start(g_stackBase, LoadPathEntries(baseDirectory))) {
        WriteConsoleLine(baseDirectory, "The ghost did not start: the Ruby interpreter could not be started.\n");
        g_notStartedWhy = "the Ruby interpreter could not be started";
        return Start::Failed;
    }
    g_shioriInstance = rb::False();
    const bool started = rb::ProtectAndReport("starting the interpreter", [] {
        rb::KeepAlive(&g_shioriInstance);
        const ruby::Functions &api = rb::Api();
        g_methods = {api.rb_intern("load"), api.rb_intern("unload"), api.rb_intern("request")};
    });
    return started ? Start::Started : Start::Failed;
}

}  // namespace

void NoteThreadStackBase(void *base) { g_stackBase = base; }

bool ForeignInterpreterRunning() { return !rb::StartedHere() && rb::AnyInterpreterRunning(); }

void ReportForeignInterpreter(const protocol::ByteString &baseDirectory) {
    WriteConsoleLine(baseDirectory.c_str(),
                     "The ghost did not start: this process already runs a Ruby interpreter "
                     "that this module did not start, and the module can only run scripts "
                     "in its own.\n");
}

bool SessionEndedByRaise() { return g_unloadRaised; }

void SetUp(const char *baseDirectory) {
    SHIORI_ON_WORKER();
    MarkLoadStep("set_up_begins");
    if (g_unloadRaised) {
        g_unloadRaised = false;
        EndSession();
    }
    switch (g_state) {
    case State::Unavailable:
        return;  // g_notStartedWhy stays that of the failed start
    case State::NotStarted:
        g_notStartedWhy.clear();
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
        g_notStartedWhy.clear();
        ForgetPreviousSession(baseDirectory);
        // Where the previous session could not be forgotten.
        AddToLoadPath(LoadPathEntries(baseDirectory));
        break;
    }
    // Offered before the session's record of the top level is taken, so
    // that the kit's loader and the gems' count as the module's, not as
    // the ghost's.
    OfferKit();
    MarkLoadStep("kit");
    OfferInterpreterGems();
    MarkLoadStep("gems");
    BeginSession(baseDirectory);
    MarkLoadStep("session");
    SelectCharacterCode();
    OpenConsole(baseDirectory);
    MarkLoadStep("console");
    // An interpreter without its library starts, but its requires of the
    // standard library fail, and so may the description of the failure,
    // which needs the library's encodings.
    const ruby::Folder library = ruby::MissingLibrary();
    constexpr std::string_view kNoLibrary = "the Ruby interpreter's library was not found: looked for ";
    if (!library.bytes.empty())
        rb::ReportError("starting the ghost", std::string(kNoLibrary) + library.bytes);
    LoadScript(baseDirectory, &g_shioriInstance, &g_notStartedWhy);
    MarkLoadStep("script");
    if (!rb::Test(g_shioriInstance) && g_notStartedWhy.empty()) g_notStartedWhy = "the set-up made no instance";
    if (!rb::Test(g_shioriInstance) && !library.utf8.empty())
        g_notStartedWhy = std::string(kNoLibrary) + library.utf8 + "; " + g_notStartedWhy;
}

std::optional<int> Load(const protocol::ByteString &baseDirectory) {
    SHIORI_ON_WORKER();
    if (!HaveInstance()) return 0;
    // The host's bytes as they came, labelled with the encoding of file
    // names (Windows-31J under code page 932, UTF-8 on Linux), so that
    // File.join(dir, 'x') names the same file as __dir__ does.
    VALUE directory = 0;
    if (!rb::ProtectAndReport("Shiori#load", [&] { directory = rb::PathString(baseDirectory); })) return 0;
    const int verdict = CallScriptTrue("Shiori#load", g_methods.load, 1, &directory) ? 1 : 0;
    MarkLoadStep("load");
    return verdict;
}

std::optional<int> Unload() {
    SHIORI_ON_WORKER();
    // A set-up that made no instance leaves nothing to keep: the session
    // ends, and the next load sets everything up again.
    if (!HaveInstance()) return 1;
    VALUE answer = 0;
    const rb::Outcome outcome =
        rb::ProtectAndReport("Shiori#unload", [&] { answer = rb::Call(g_shioriInstance, g_methods.unload); });
    g_unloadRaised = !outcome;
    if (g_unloadRaised)
        rb::ReportError("Shiori#unload", "it raised, so its answer is 0; the next load sets the ghost up "
                                         "afresh from its files");
    return outcome && rb::IsTrue(answer) ? 1 : 0;
}

namespace {

// The reply to every request of a ghost that did not start: to a 3.x
// request, critical, with why, so that the host's error log says it.
protocol::Reply NotStartedReply(std::string_view request) {
    if (protocol::RequestVersion(request) != protocol::ShioriVersion::Three || g_notStartedWhy.empty())
        return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    try {
        const Description why = EncodeDescription(g_notStartedWhy, request);
        protocol::ByteString reply = protocol::ScriptErrorReply(request, "critical", why.text, why.charset);
        return protocol::Reply::Copy(reply.data(), reply.size());
    } catch (...) {
        return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    }
}

}  // namespace

std::optional<protocol::Reply> Request(std::string_view request, protocol::ReplyArea area) {
    SHIORI_ON_WORKER();
    if (!HaveInstance()) return NotStartedReply(request);
    VALUE text = 0;
    if (!rb::ProtectAndReport("Shiori#request", [&] { text = rb::TextString(request); }))
        return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    // Empty when the call raised.  The answer's bytes are read in the same
    // protected call, and stay valid while nothing runs in the interpreter.
    std::optional<VALUE> answer;
    bool answeredString = false;
    std::string_view bytes;
    rb::Outcome outcome = rb::ProtectAndReport("Shiori#request", [&] {
        const VALUE made = rb::Call(g_shioriInstance, g_methods.request, 1, &text);
        answer = made;
        if (!rb::IsString(made)) return;
        bytes = rb::BytesOf(made);
        answeredString = true;
    });
    protocol::Reply reply;
    if (outcome && answeredString) {
        // Straight into the host's block (or the caller's area): the one
        // copy of the answer.
        reply = protocol::Reply::Copy(bytes.data(), bytes.size(), area);
    } else {
        reply = ScriptFailureReply(request, outcome, answer);
    }
    g_requestBytesSinceCollection += request.size();
    if (g_requestBytesSinceCollection >= kCollectAfterRequestBytes) {
        g_requestBytesSinceCollection = 0;
        rb::ProtectAndReport("collecting garbage", [] { rb::CollectYoungGarbage(); });
    }
    return reply;
}

}  // namespace script
