#include "worker/handshakes.h"

#include "worker/channel.h"
#include "worker/ruby_thread.h"

bool CallAndWait(UINT kind, WPARAM wParam, LPARAM lParam) {
    if (g_rubyThread == nullptr) return false;
    if (!PostThreadMessageA(g_rubyThreadId, kind, wParam, lParam)) return false;
    bool signalled = WaitForSingleObject(g_endProcessEvent, INFINITE) == WAIT_OBJECT_0;
    ResetEvent(g_endProcessEvent);
    return signalled;
}

bool StartRubyThread(const ByteString &baseDirectory) {
    if (g_rubyThread != nullptr) return false;
    // Without the completion event no call could ever be answered.
    if (g_endProcessEvent == nullptr) return false;
    g_rubyThread = new RubyThread;
    ResetEvent(g_endProcessEvent);
    if (!LaunchWorker(g_rubyThread)) {
        delete g_rubyThread;
        g_rubyThread = nullptr;
        return false;
    }
    // The worker's first signal: it is ready for messages.
    WaitForSingleObject(g_endProcessEvent, INFINITE);
    ResetEvent(g_endProcessEvent);
    PauseBeforeSignal();
    CallAndWait(g_msgInitialize, reinterpret_cast<WPARAM>(baseDirectory.c_str()), 0);
    return true;
}

int PostOnLoad(const ByteString &baseDirectory) {
    int verdict = 1;
    if (!CallAndWait(g_msgOnLoad, reinterpret_cast<WPARAM>(&baseDirectory),
                     reinterpret_cast<LPARAM>(&verdict)))
        return 0;
    return verdict;
}

int PostOnUnload() {
    int verdict = 1;
    if (!CallAndWait(g_msgOnUnload, 0, reinterpret_cast<LPARAM>(&verdict))) return 0;
    return verdict;
}

Reply PostRequest(std::string_view request) noexcept {
    Reply reply = Reply::Fixed(kDefaultReply);
    if (!CallAndWait(g_msgRequest, reinterpret_cast<WPARAM>(&request),
                     reinterpret_cast<LPARAM>(&reply)))
        return Reply::Fixed(kErrorReply);
    return reply;
}

bool FinishRubyThread() {
    CallAndWait(g_msgFinish, 0, 0);
    delete g_rubyThread;
    g_rubyThread = nullptr;
    return true;
}
