#include "worker/ruby_thread.h"

#include "protocol/error_reply.h"
#include "script/idle_wait.h"
#include "script/pause_setting.h"
#include "script/script_host.h"
#include "script/sessions.h"
#include "script/worker_affinity.h"
#include "worker/channel.h"
#include "worker/spin_wait.h"

namespace worker {

void RubyThread::Initialize(const protocol::ByteString &baseDirectory) {
    script::SetUp(baseDirectory.c_str());
    pauseMs_.store(script::PauseSetting(kSignalPauseMs), std::memory_order_relaxed);
    spins_.store(pauseMs() == 0 && SpinningPays(), std::memory_order_relaxed);
}

std::optional<int> RubyThread::OnLoad(const protocol::ByteString &baseDirectory) {
    // After an unload that raised, the ghost is set up afresh, its pause included.
    if (script::SessionEndedByRaise()) Initialize(baseDirectory);
    return script::Load(baseDirectory);
}

std::optional<int> RubyThread::OnUnload() { return script::Unload(); }

std::optional<protocol::Reply> RubyThread::OnRequest(std::string_view request) { return script::Request(request); }

void RubyThread::Finish() { script::EndSession(); }

void RubyThread::CompleteCall() {
    // Counted before the event is set: a caller that sees the event, clears
    // it and then reads the count reads this one.
    callsServed_.fetch_add(1);
    platform::SetEvent(g_endProcessEvent);
}

namespace {

// Stack for the worker: the interpreter runs deep recursion in C code (the
// regexp engine, marshalling) on it, as it would on a process's main thread.
constexpr unsigned kWorkerStackBytes = 16u << 20;

// Private to the worker thread, outside the registered range: a RubyThread
// for the parked thread to serve next, in wParam.
constexpr platform::UINT kMsgAdoptRubyThread = platform::kWmApp + 1;

// Serves one message.  No C++ exception may end the worker: the caller would
// wait for ever.  A handler that fails leaves the caller a failure result.
bool Serve(RubyThread &self, const platform::MSG &msg) {
    try {
        if (msg.message == g_msgInitialize.number) {
            self.Initialize(*InitializeParameters::Of(msg).first);
        } else if (msg.message == g_msgOnLoad.number) {
            auto call = OnLoadParameters::Of(msg);
            if (auto verdict = self.OnLoad(*call.first)) *call.second = *verdict;
        } else if (msg.message == g_msgOnUnload.number) {
            if (auto verdict = self.OnUnload()) *OnUnloadParameters::Of(msg).second = *verdict;
        } else if (msg.message == g_msgRequest.number) {
            auto call = RequestParameters::Of(msg);
            if (auto reply = self.OnRequest(*call.first)) *call.second = std::move(*reply);
        } else if (msg.message == g_msgFinish.number) {
            self.Finish();
            return false;
        }
    } catch (...) {
        if (msg.message == g_msgFinish.number) return false;
        if (msg.message == g_msgOnLoad.number) {
            *OnLoadParameters::Of(msg).second = 0;
        } else if (msg.message == g_msgOnUnload.number) {
            *OnUnloadParameters::Of(msg).second = 0;
        } else if (msg.message == g_msgRequest.number) {
            auto call = RequestParameters::Of(msg);
            *call.second = protocol::Reply::Fixed(protocol::ErrorReplyFor(*call.first));
        }
    }
    return true;
}

// The five kinds: what the worker serves in a session.
bool IsCall(const platform::MSG &msg) {
    return msg.message == g_msgInitialize.number || msg.message == g_msgOnLoad.number ||
           msg.message == g_msgOnUnload.number || msg.message == g_msgRequest.number ||
           msg.message == g_msgFinish.number;
}

// What the parked worker waits for: the next session.
bool IsAdoption(const platform::MSG &msg) { return msg.message == kMsgAdoptRubyThread; }

// The native worker thread.  Its frame is the top of the stack that the
// interpreter scans, and it never returns: after each FINISH it parks and
// waits for the next RubyThread.
unsigned SHIORI_THREAD_CALL WorkerThreadMain(void *firstRubyThread) {
    void *stackBase = nullptr;
    script::NoteWorkerThread();
    script::NoteThreadStackBase(&stackBase);
    void *next = firstRubyThread;
    for (;;) {
        RubyThreadProc(next);
        platform::MSG msg{};
        script::WaitForMessage(&msg, nullptr, nullptr, IsAdoption);
        next = reinterpret_cast<void *>(msg.wParam);
    }
}

// Set once the native thread runs; only the caller that holds the call
// lock reads or sets it.
bool g_workerThreadStarted = false;

// The top of every turn: the session's pause, then the signal that the
// call taken last (or the start) is done.
void PauseAndComplete(void *session) {
    auto *self = static_cast<RubyThread *>(session);
    PauseBeforeSignal(self->pauseMs());
    self->CompleteCall();
}

// The spin of a session without a pause: a call that arrives within it.
bool SpinForCall(platform::MSG *msg) {
    return SpinUntil([msg] { return script::TakeWaitingMessage(msg, IsCall); });
}

}  // namespace

unsigned SHIORI_THREAD_CALL RubyThreadProc(void *rubyThread) {
    RubyThread &self = *static_cast<RubyThread *>(rubyThread);
    // After a large request the worker blocks at once (worker/spin_wait.h).
    bool afterLargeRequest = false;
    for (;;) {
        platform::MSG msg{};
        if (self.spins() && !afterLargeRequest) {
            // No pause: signal, and take the next call while spinning if
            // it comes at once; only then release the interpreter to wait.
            self.CompleteCall();
            if (!SpinForCall(&msg)) script::WaitForMessage(&msg, nullptr, nullptr, IsCall);
        } else {
            script::WaitForMessage(&msg, PauseAndComplete, &self, IsCall);
        }
        afterLargeRequest = msg.message == g_msgRequest.number &&
                            RequestParameters::Of(msg).first->size() > kLargestSpunRequest;
        if (!Serve(self, msg)) {
            self.CompleteCall();
            return 0;
        }
    }
}

bool LaunchWorker(RubyThread *rubyThread) {
    // A forked process has the record of a worker thread, not the thread.
    if (g_workerThreadStarted && !WorkerInThisProcess()) return false;
    if (g_workerThreadStarted)
        return platform::PostThreadMessageA(g_rubyThreadId.load(), kMsgAdoptRubyThread,
                                            reinterpret_cast<platform::WPARAM>(rubyThread), 0) != 0;
    unsigned id = 0;
    std::uintptr_t handle =
        platform::BeginThreadEx(nullptr, kWorkerStackBytes, WorkerThreadMain, rubyThread, 0, &id);
    if (handle == 0) return false;
    // The thread is never waited for; its identifier is all the channel needs.
    platform::CloseHandle(reinterpret_cast<platform::HANDLE>(handle));
    g_rubyThreadId.store(id);
    g_rubyThreadProcessId.store(platform::GetCurrentProcessId());
    g_workerThreadStarted = true;
    return true;
}

}  // namespace worker
