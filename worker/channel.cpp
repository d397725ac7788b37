#include "worker/channel.h"

#include "worker/process_exit.h"

namespace worker {

MessageKind<InitializeParameters> g_msgInitialize;
MessageKind<FinishParameters> g_msgFinish;
MessageKind<OnLoadParameters> g_msgOnLoad;
MessageKind<OnUnloadParameters> g_msgOnUnload;
MessageKind<RequestParameters> g_msgRequest;

platform::HANDLE g_endProcessEvent = nullptr;

std::atomic<RubyThread *> g_rubyThread{nullptr};
std::atomic<platform::DWORD> g_rubyThreadId{0};
std::atomic<platform::DWORD> g_rubyThreadProcessId{0};

bool WorkerInThisProcess() {
    const platform::DWORD started = g_rubyThreadProcessId.load();
    return started != 0 && started == platform::GetCurrentProcessId();
}

void AttachChannel() {
    g_msgInitialize.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_INITIALIZE");
    g_msgFinish.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_FINISH");
    g_msgOnLoad.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONLOAD");
    g_msgOnUnload.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONUNLOAD");
    g_msgRequest.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_REQUEST");
    g_endProcessEvent = platform::CreateEventA(nullptr, true, false, nullptr);
    WatchProcessExit();
}

}  // namespace worker
