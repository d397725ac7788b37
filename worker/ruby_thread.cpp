#include "worker/ruby_thread.h"

#include "bytes/error_reply.h"
#include "script/script_host.h"
#include "worker/channel.h"

void RubyThread::Initialize(const ByteString &baseDirectory) { script::SetUp(baseDirectory.c_str()); }

std::optional<int> RubyThread::OnLoad(const ByteString &baseDirectory) { return script::Load(baseDirectory); }

std::optional<int> RubyThread::OnUnload() { return script::Unload(); }

std::optional<Reply> RubyThread::OnRequest(std::string_view request) { return script::Request(request); }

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
            return false;
        }
    } catch (...) {
        if (msg.message == g_msgOnLoad.number) {
            *OnLoadParameters::Of(msg).second = 0;
        } else if (msg.message == g_msgOnUnload.number) {
            *OnUnloadParameters::Of(msg).second = 0;
        } else if (msg.message == g_msgRequest.number) {
            auto call = RequestParameters::Of(msg);
            *call.second = Reply::Fixed(ErrorReplyFor(*call.first));
        }
    }
    return true;
}

// The native worker thread.  Its frame is the top of the stack that the
// interpreter scans, and it never returns: after each FINISH it parks and
// waits for the next RubyThread.
unsigned SHIORI_THREAD_CALL WorkerThreadMain(void *firstRubyThread) {
    void *stackBase = nullptr;
    script::NoteThreadStackBase(&stackBase);
    void *next = firstRubyThread;
    for (;;) {
        RubyThreadProc(next);
        platform::MSG msg{};
        do {
            platform::GetMessageA(&msg, nullptr, 0, 0);
        } while (msg.message != kMsgAdoptRubyThread);
        next = reinterpret_cast<void *>(msg.wParam);
    }
}

bool g_workerThreadStarted = false;

}  // namespace

unsigned SHIORI_THREAD_CALL RubyThreadProc(void *rubyThread) {
    RubyThread &self = *static_cast<RubyThread *>(rubyThread);
    for (;;) {
        PauseBeforeSignal();
        platform::SetEvent(g_endProcessEvent);
        platform::MSG msg{};
        platform::GetMessageA(&msg, nullptr, 0, 0);
        if (!Serve(self, msg)) {
            platform::SetEvent(g_endProcessEvent);
            return 0;
        }
    }
}

bool LaunchWorker(RubyThread *rubyThread) {
    if (g_workerThreadStarted)
        return platform::PostThreadMessageA(g_rubyThreadId, kMsgAdoptRubyThread,
                                            reinterpret_cast<platform::WPARAM>(rubyThread), 0) != 0;
    unsigned id = 0;
    std::uintptr_t handle =
        platform::BeginThreadEx(nullptr, kWorkerStackBytes, WorkerThreadMain, rubyThread, 0, &id);
    if (handle == 0) return false;
    // The thread is never waited for; its identifier is all the channel needs.
    platform::CloseHandle(reinterpret_cast<platform::HANDLE>(handle));
    g_rubyThreadId = id;
    g_workerThreadStarted = true;
    return true;
}
