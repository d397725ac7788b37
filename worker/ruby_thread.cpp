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
    // Nothing of the session's is touched from here on: its caller may
    // have seen the count and ended it.
    if (g_callerWaits.load()) platform::SetEvent(g_endProcessEvent);
}

namespace {

// Runs `work`, and `onFailure` when it throws: no C++ exception may end the
// worker, whose caller would wait for ever.  A call that fails leaves the
// caller a failure result.
template <class Work, class Failure>
void Guarded(Work work, Failure onFailure) {
    try {
        work();
    } catch (...) {
        onFailure();
    }
}

// The handlers, one for each kind of protocol/message_kinds.h: each serves
// one call, writes the caller's result, and answers whether the session
// goes on.
bool ServeInitialize(RubyThread &self, protocol::InitializeParameters call) {
    Guarded([&] { self.Initialize(*call.first); }, [] {});
    return true;
}

bool ServeFinish(RubyThread &self, protocol::FinishParameters) {
    Guarded([&] { self.Finish(); }, [] {});
    return false;
}

bool ServeOnLoad(RubyThread &self, protocol::OnLoadParameters call) {
    Guarded([&] { if (auto verdict = self.OnLoad(*call.first)) *call.second = *verdict; },
            [&] { *call.second = 0; });
    return true;
}

bool ServeOnUnload(RubyThread &self, protocol::OnUnloadParameters call) {
    Guarded([&] { if (auto verdict = self.OnUnload()) *call.second = *verdict; },
            [&] { *call.second = 0; });
    return true;
}

bool ServeRequest(RubyThread &self, protocol::RequestParameters call) {
    Guarded(
        [&] {
            if (auto reply = self.OnRequest(call.first->bytes, call.first->area)) *call.second = std::move(*reply);
        },
        [&] { *call.second = protocol::Reply::Fixed(protocol::ErrorReplyFor(call.first->bytes)); });
    return true;
}

// A handler, taking its call's parameters from the message.
template <class Parameters, bool (*Serve)(RubyThread &, Parameters)>
bool Unpack(RubyThread &self, const platform::MSG &msg) {
    return Serve(self, Parameters::Of(msg));
}

// The kinds the worker serves in a session, each with its handler.
struct Handler {
    const platform::UINT &number;  // registered at module attach
    bool (*serve)(RubyThread &self, const platform::MSG &msg);
};
#define SHIORI_MESSAGE_HANDLER(kind, registeredName, First, Second) \
    Handler{g_msg##kind.number, Unpack<protocol::kind##Parameters, Serve##kind>},
constexpr Handler kHandlers[] = {SHIORI_MESSAGE_KINDS(SHIORI_MESSAGE_HANDLER)};
#undef SHIORI_MESSAGE_HANDLER

// The handler of a call the worker serves; null for any other message.
const Handler *HandlerOf(const platform::MSG &msg) {
    for (const Handler &handler : kHandlers)
        if (msg.message == handler.number) return &handler;
    return nullptr;
}

bool IsCall(const platform::MSG &msg) { return HandlerOf(msg) != nullptr; }

// Serves one call; false once the session has ended.
bool Serve(RubyThread &self, const platform::MSG &msg) {
    const Handler *handler = HandlerOf(msg);
    return handler == nullptr || handler->serve(self, msg);
}

// The top of every turn: the session's pause, then the signal that the
// call taken last (or the start) is done.
void PauseAndComplete(void *session) {
    auto *self = static_cast<RubyThread *>(session);
    PauseBeforeSignal(self->pauseMs());
    self->CompleteCall();
}

// The spin of a session without a pause: a call handed over or posted
// within it.  Where a look into the queue is a system call (Windows), the
// spin looks only into the mailbox, and the queue's other messages wait
// for the end of the spin.
bool SpinForCall(RubyThread &self, platform::MSG *msg) {
    Mailbox &mailbox = self.mailbox();
    const bool spun = SpinUntil([&] {
        return mailbox.Take(msg) || (platform::kCheapQueueLook && script::TakeWaitingMessage(msg, IsCall));
    });
    // A call posted, not handed over, leaves the box open.
    return mailbox.Close(msg) || spun;
}

}  // namespace

unsigned SHIORI_THREAD_CALL RubyThreadProc(void *rubyThread) {
    RubyThread &self = *static_cast<RubyThread *>(rubyThread);
    for (;;) {
        platform::MSG msg{};
        self.WatchProcessors();
        if (self.spins()) {
            // No pause: signal, and take the next call while spinning if
            // it comes at once; only then release the interpreter to wait.
            self.mailbox().Open();
            self.CompleteCall();
            if (!SpinForCall(self, &msg)) script::WaitForMessage(&msg, nullptr, nullptr, IsCall);
        } else {
            script::WaitForMessage(&msg, PauseAndComplete, &self, IsCall);
        }
        if (!Serve(self, msg)) {
            self.CompleteCall();
            return 0;
        }
    }
}

}  // namespace worker
