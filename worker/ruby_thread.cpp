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

std::optional<protocol::Reply> RubyThread::OnRequest(std::string_view request, protocol::ReplyArea area) {
    return script::Request(request, area);
}

void RubyThread::Finish() { script::EndSession(); }

void RubyThread::CompleteCall() {
    // Counted before the event is set: a caller that sees the event, clears
    // it and then reads the count reads this one.
    callsServed_.fetch_add(1);
    platform::SetEvent(g_endProcessEvent);
}

namespace {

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
            if (auto reply = self.OnRequest(call.first->bytes, call.first->area)) *call.second = std::move(*reply);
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
            *call.second = protocol::Reply::Fixed(protocol::ErrorReplyFor(call.first->bytes));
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
                            RequestParameters::Of(msg).first->bytes.size() > kLargestSpunRequest;
        if (!Serve(self, msg)) {
            self.CompleteCall();
            return 0;
        }
    }
}

}  // namespace worker
