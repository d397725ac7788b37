#include "worker/handshakes.h"

#include <atomic>
#include <memory>

#include "bytes/error_reply.h"

#include "worker/process_exit.h"
#include "worker/ruby_thread.h"
#include "worker/spin_wait.h"

namespace {

std::atomic<int> g_callers{0};

// Counts the caller in for as long as it waits for the worker.
struct Caller {
    Caller() { ++g_callers; }
    ~Caller() { --g_callers; }
};

}  // namespace

bool CallInProgress() { return g_callers.load() != 0; }

bool CallAndWait(platform::UINT kind, platform::WPARAM wParam, platform::LPARAM lParam,
                 bool maySpin) {
    // A process forked from the worker's has the worker object but no worker.
    if (g_rubyThread == nullptr || !WorkerInThisProcess()) return false;
    // After the end of the process reached the worker, nothing answers.
    if (WorkerParkedAtExit()) return false;
    Caller caller;
    const bool spin = maySpin && g_rubyThread->spins();
    if (!platform::PostThreadMessageA(g_rubyThreadId, kind, wParam, lParam)) return false;
    if (spin) SpinUntilSet(g_endProcessEvent);
    bool signalled = platform::WaitForSingleObject(g_endProcessEvent, platform::kInfinite) ==
                     platform::kWaitObject0;
    platform::ResetEvent(g_endProcessEvent);
    return signalled;
}

bool StartRubyThread(const ByteString &baseDirectory) {
    if (g_rubyThread != nullptr) return false;
    // Without the completion event no call could ever be answered.
    if (g_endProcessEvent == nullptr) return false;
    auto session = std::make_unique<RubyThread>(baseDirectory);
    g_rubyThread = session.get();
    platform::ResetEvent(g_endProcessEvent);
    bool launched = false;
    try {
        launched = LaunchWorker(g_rubyThread);
    } catch (...) {
    }
    if (!launched) {
        g_rubyThread = nullptr;
        return false;
    }
    session.release();
    Caller caller;
    // The worker's first signal: it is ready for messages.
    platform::WaitForSingleObject(g_endProcessEvent, platform::kInfinite);
    platform::ResetEvent(g_endProcessEvent);
    PauseBeforeSignal(kSignalPauseMs);
    CallAndWait(g_msgInitialize, InitializeParameters{&g_rubyThread->baseDirectory()});
    return true;
}

int PostOnLoad(const ByteString &baseDirectory) {
    int verdict = 1;
    if (!CallAndWait(g_msgOnLoad, OnLoadParameters{&baseDirectory, &verdict})) return 0;
    return verdict;
}

int PostOnUnload() {
    int verdict = 1;
    if (!CallAndWait(g_msgOnUnload, OnUnloadParameters{nullptr, &verdict})) return 0;
    return verdict;
}

Reply PostRequest(std::string_view request) noexcept {
    Reply reply = Reply::Fixed(kDefaultReply);
    if (!CallAndWait(g_msgRequest, RequestParameters{&request, &reply},
                     request.size() <= kLargestSpunRequest))
        return Reply::Fixed(ErrorReplyFor(request));
    return reply;
}

bool FinishRubyThread() {
    CallAndWait(g_msgFinish, FinishParameters{});
    delete g_rubyThread;
    g_rubyThread = nullptr;
    return true;
}
