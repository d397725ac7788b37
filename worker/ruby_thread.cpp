#include "worker/ruby_thread.h"

#include "script/script_host.h"
#include "worker/channel.h"

void RubyThread::Initialize(const char *baseDirectory) { script::SetUp(baseDirectory); }

int RubyThread::OnLoad(const ByteString &baseDirectory) { return script::Load(baseDirectory); }

int RubyThread::OnUnload() { return script::Unload(); }

Reply RubyThread::OnRequest(std::string_view request) { return script::Request(request); }

namespace {

// Stack for the worker: the interpreter runs deep recursion in C code (the
// regexp engine, marshalling) on it, as it would on a process's main thread.
constexpr unsigned kWorkerStackBytes = 16u << 20;

// Private to the worker thread, outside the registered range: a RubyThread
// for the parked thread to serve next, in wParam.
constexpr UINT kMsgAdoptRubyThread = WM_APP + 1;

// Serves one message.  No C++ exception may end the worker: the caller would
// wait for ever.  A handler that fails leaves the caller a failure result.
bool Serve(RubyThread &self, const MSG &msg) {
    try {
        if (msg.message == g_msgInitialize) {
            self.Initialize(reinterpret_cast<const char *>(msg.wParam));
        } else if (msg.message == g_msgOnLoad) {
            *reinterpret_cast<int *>(msg.lParam) =
                self.OnLoad(*reinterpret_cast<const ByteString *>(msg.wParam));
        } else if (msg.message == g_msgOnUnload) {
            *reinterpret_cast<int *>(msg.lParam) = self.OnUnload();
        } else if (msg.message == g_msgRequest) {
            *reinterpret_cast<Reply *>(msg.lParam) =
                self.OnRequest(*reinterpret_cast<const std::string_view *>(msg.wParam));
        } else if (msg.message == g_msgFinish) {
            return false;
        }
    } catch (...) {
        if (msg.message == g_msgOnLoad || msg.message == g_msgOnUnload) {
            *reinterpret_cast<int *>(msg.lParam) = 0;
        } else if (msg.message == g_msgRequest) {
            *reinterpret_cast<Reply *>(msg.lParam) = Reply::Fixed(kErrorReply);
        }
    }
    return true;
}

// The native worker thread.  Its frame is the top of the stack that the
// interpreter scans, and it never returns: after each FINISH it parks and
// waits for the next RubyThread.
unsigned __stdcall WorkerThreadMain(void *firstRubyThread) {
    void *stackBase = nullptr;
    script::NoteThreadStackBase(&stackBase);
    void *next = firstRubyThread;
    for (;;) {
        RubyThreadProc(next);
        MSG msg{};
        do {
            GetMessageA(&msg, nullptr, 0, 0);
        } while (msg.message != kMsgAdoptRubyThread);
        next = reinterpret_cast<void *>(msg.wParam);
    }
}

bool g_workerThreadStarted = false;

}  // namespace

unsigned __stdcall RubyThreadProc(void *rubyThread) {
    RubyThread &self = *static_cast<RubyThread *>(rubyThread);
    for (;;) {
        PauseBeforeSignal();
        SetEvent(g_endProcessEvent);
        MSG msg{};
        GetMessageA(&msg, nullptr, 0, 0);
        if (!Serve(self, msg)) {
            SetEvent(g_endProcessEvent);
            return 0;
        }
    }
}

bool LaunchWorker(RubyThread *rubyThread) {
    if (g_workerThreadStarted)
        return PostThreadMessageA(g_rubyThreadId, kMsgAdoptRubyThread,
                                  reinterpret_cast<WPARAM>(rubyThread), 0) != FALSE;
    unsigned id = 0;
    std::uintptr_t handle =
        _beginthreadex(nullptr, kWorkerStackBytes, WorkerThreadMain, rubyThread, 0, &id);
    if (handle == 0) return false;
    // The thread is never waited for; its identifier is all the channel needs.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    g_rubyThreadId = id;
    g_workerThreadStarted = true;
    return true;
}
