#include "worker/channel.h"

MessageKind<InitializeParameters> g_msgInitialize;
MessageKind<FinishParameters> g_msgFinish;
MessageKind<OnLoadParameters> g_msgOnLoad;
MessageKind<OnUnloadParameters> g_msgOnUnload;
MessageKind<RequestParameters> g_msgRequest;

platform::HANDLE g_endProcessEvent = nullptr;

RubyThread *g_rubyThread = nullptr;
platform::DWORD g_rubyThreadId = 0;

void AttachChannel() {
    g_msgInitialize.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_INITIALIZE");
    g_msgFinish.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_FINISH");
    g_msgOnLoad.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONLOAD");
    g_msgOnUnload.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONUNLOAD");
    g_msgRequest.number = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_REQUEST");
    g_endProcessEvent = platform::CreateEventA(nullptr, true, false, nullptr);
}
