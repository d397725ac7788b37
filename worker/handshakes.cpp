#include "worker/handshakes.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "protocol/error_reply.h"

#include "worker/ruby_thread.h"
#include "worker/worker_thread.h"
#include "worker/spin_wait.h"

namespace worker {

namespace {

// The callers that wait for the worker, and in the top bit whether the end
// of the process has parked it: one word, so that a caller is let in and
// the worker parked under one atomic step each, and no call can come in
// between the end's look for callers and the parking.
constexpr unsigned kParked = 1u << 31;
std::atomic<unsigned> g_calls{0};

// Counts the caller in for as long as it waits for the worker; not once
// the worker is parked.
class Caller {
public:
    Caller() {
        unsigned seen = g_calls.load();
        while (!(seen & kParked) && !g_calls.compare_exchange_weak(seen, seen + 1)) {
        }
        admitted_ = !(seen & kParked);
    }
    ~Caller() {
        if (admitted_) --g_calls;
    }
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;
    bool admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

}  // namespace

bool ParkWhenNoCall() {
    unsigned none = 0;
    return g_calls.compare_exchange_strong(none, kParked);
}

namespace {

// Waits until the worker has served the session's call `number`.  With
// `spin`, polls the count briefly before it blocks.
bool WaitForCall(const RubyThread &session, std::uint64_t number, bool spin) {
    auto served = [&] { return session.Served(number); };
    if (spin && SpinUntil(served)) return true;
    g_callerWaits.store(true);
    bool answered = true;
    while (!served()) {
        if (platform::WaitForSingleObject(g_endProcessEvent, platform::kInfinite) != platform::kWaitObject0) {
            answered = false;
            break;
        }
        platform::ResetEvent(g_endProcessEvent);
    }
    g_callerWaits.store(false);
    return answered;
}

// Where the calling threads may run, read under the call lock.
ProcessorWatch &CallerProcessors() {
    static ProcessorWatch *watch = new ProcessorWatch;
    return *watch;
}

// The session's unload was answered, but FINISH could not be posted: the
// worker still serves the session, and the host takes it for ended.  Only
// FINISH is posted to it until it ends.  Under the call lock.
bool g_sessionEnding = false;

}  // namespace

bool CallAndWait(platform::UINT kind, platform::WPARAM wParam, platform::LPARAM lParam,
                 bool maySpin) {
    // A process forked from the worker's has the worker object but no worker.
    RubyThread *session = g_rubyThread.load();
    if (session == nullptr || !WorkerInThisProcess()) return false;
    if (g_sessionEnding && kind != g_msgFinish.number) return false;
    // After the end of the process reached the worker, nothing answers.
    Caller caller;
    if (!caller.admitted()) return false;
    const bool spin = maySpin && session->pauseMs() == 0 &&
                      CanRunTogether(CallerProcessors().Sole(), session->processor());
    session->SetSpins(spin);
    // A worker that spins for the call takes it from memory; one that does
    // not gets it posted.
    if (!session->mailbox().HandOver(kind, wParam, lParam) &&
        !platform::PostThreadMessageA(g_rubyThreadId.load(), kind, wParam, lParam))
        return false;
    return WaitForCall(*session, session->NumberNextCall(), spin);
}

bool StartRubyThread(const protocol::ByteString &baseDirectory) {
    // A session whose end could not be asked for is ended first.
    if (g_sessionEnding) FinishRubyThread();
    if (g_rubyThread.load() != nullptr) return false;
    // Without the completion event no call could ever be answered.
    if (g_endProcessEvent == nullptr) return false;
    auto session = std::make_unique<RubyThread>(baseDirectory);
    RubyThread *worker = session.get();
    platform::ResetEvent(g_endProcessEvent);
    // A start that fails, by its answer or by throwing, runs nothing of the
    // worker's, even when a thread was made (platform::BeginThreadEx): the
    // session is still this thread's alone, and freed.
    bool launched = false;
    try {
        launched = LaunchWorker(worker);
    } catch (...) {
    }
    if (!launched) return false;
    session.release();
    g_rubyThread.store(worker);
    Caller caller;
    // The worker's first signal: it is ready for messages (unless the end
    // of the process came first).
    if (!caller.admitted()) return true;
    WaitForCall(*worker, worker->NumberNextCall(), false);
    PauseBeforeSignal(kSignalPauseMs);
    CallAndWait(g_msgInitialize, protocol::InitializeParameters{&worker->baseDirectory()});
    return true;
}

int PostOnLoad(const protocol::ByteString &baseDirectory) {
    int verdict = 1;
    if (!CallAndWait(g_msgOnLoad, protocol::OnLoadParameters{&baseDirectory, &verdict})) return 0;
    return verdict;
}

int PostOnUnload() {
    int verdict = 1;
    if (!CallAndWait(g_msgOnUnload, protocol::OnUnloadParameters{nullptr, &verdict})) return 0;
    return verdict;
}

protocol::Reply PostRequest(std::string_view request, protocol::ReplyArea area) noexcept {
    RubyThread *session = g_rubyThread.load();
    if (session == nullptr) return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    protocol::RequestCall &call = session->requestSlot();
    call = protocol::RequestCall{request, area};
    protocol::Reply &reply = session->replySlot();
    reply = protocol::Reply::Fixed(protocol::kDefaultReply);
    if (!CallAndWait(g_msgRequest, protocol::RequestParameters{&call, &reply},
                     request.size() <= kLargestSpunRequest))
        return protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    return std::move(reply);
}

bool FinishRubyThread() {
    // Without the worker's answer it still serves the session: the session
    // is kept, never freed under it, and ended before the next one starts.
    if (!CallAndWait(g_msgFinish, protocol::FinishParameters{})) {
        // In a process forked from the worker's there is no worker to end.
        if (WorkerInThisProcess()) g_sessionEnding = g_rubyThread.load() != nullptr;
        else g_rubyThread.store(nullptr);
        return true;
    }
    g_sessionEnding = false;
    delete g_rubyThread.exchange(nullptr);
    return true;
}

}  // namespace worker
