#include "worker/handshakes.h"

#include "worker/channel.h"
#include "worker/ruby_thread.h"

bool CallAndWait(platform::UINT kind, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (g_rubyThread == nullptr) return false;
    if (!platform::PostThreadMessageA(g_rubyThreadId, kind, wParam, lParam)) return false;
    bool signalled = platform::WaitForSingleObject(g_endProcessEvent, platform::kInfinite) == platform::kWaitObject0;
    platform::ResetEvent(g_endProcessEvent);
    return signalled;
}

bool StartRubyThread(const ByteString &baseDirectory) {
    if (g_rubyThread != nullptr) return false;
    // Without the completion event no call could ever be answered.
    if (g_endProcessEvent == nullptr) return false;
    g_rubyThread = new RubyThread;
    platform::ResetEvent(g_endProcessEvent);
    if (!LaunchWorker(g_rubyThread)) {
        delete g_rubyThread;
        g_rubyThread = nullptr;
        return false;
    }
    // The worker's first signal: it is ready for messages.
    platform::WaitForSingleObject(g_endProcessEvent, platform::kInfinite);
    platform::ResetEvent(g_endProcessEvent);
    PauseBeforeSignal();
    CallAndWait(g_msgInitialize, reinterpret_cast<platform::WPARAM>(baseDirectory.c_str()), 0);
    return true;
}

int PostOnLoad(const ByteString &baseDirectory) {
    int verdict = 1;
    if (!CallAndWait(g_msgOnLoad, reinterpret_cast<platform::WPARAM>(&baseDirectory),
                     reinterpret_cast<platform::LPARAM>(&verdict)))
        return 0;
    return verdict;
}

int PostOnUnload() {
    int verdict = 1;
    if (!CallAndWait(g_msgOnUnload, 0, reinterpret_cast<platform::LPARAM>(&verdict))) return 0;
    return verdict;
}

Reply PostRequest(std::string_view request) noexcept {
    Reply reply = Reply::Fixed(kDefaultReply);
    if (!CallAndWait(g_msgRequest, reinterpret_cast<platform::WPARAM>(&request),
                     reinterpret_cast<platform::LPARAM>(&reply)))
        return Reply::Fixed(kErrorReply);
    return reply;
}

bool FinishRubyThread() {
    CallAndWait(g_msgFinish, 0, 0);
    delete g_rubyThread;
    g_rubyThread = nullptr;
    return true;
}
