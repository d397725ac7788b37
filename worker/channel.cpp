#include "worker/channel.h"

platform::UINT g_msgInitialize = 0;
platform::UINT g_msgFinish = 0;
platform::UINT g_msgOnLoad = 0;
platform::UINT g_msgOnUnload = 0;
platform::UINT g_msgRequest = 0;

platform::HANDLE g_endProcessEvent = nullptr;

RubyThread *g_rubyThread = nullptr;
platform::DWORD g_rubyThreadId = 0;

void AttachChannel() {
    g_msgInitialize = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_INITIALIZE");
    g_msgFinish = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_FINISH");
    g_msgOnLoad = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONLOAD");
    g_msgOnUnload = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONUNLOAD");
    g_msgRequest = platform::RegisterWindowMessageA("WM_KIVRUBYTHREAD_REQUEST");
    g_endProcessEvent = platform::CreateEventA(nullptr, 1, 0, nullptr);
}
