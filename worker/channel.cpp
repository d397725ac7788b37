#include "worker/channel.h"

UINT g_msgInitialize = 0;
UINT g_msgFinish = 0;
UINT g_msgOnLoad = 0;
UINT g_msgOnUnload = 0;
UINT g_msgRequest = 0;

HANDLE g_endProcessEvent = nullptr;

RubyThread *g_rubyThread = nullptr;
DWORD g_rubyThreadId = 0;

void AttachChannel() {
    g_msgInitialize = RegisterWindowMessageA("WM_KIVRUBYTHREAD_INITIALIZE");
    g_msgFinish = RegisterWindowMessageA("WM_KIVRUBYTHREAD_FINISH");
    g_msgOnLoad = RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONLOAD");
    g_msgOnUnload = RegisterWindowMessageA("WM_KIVRUBYTHREAD_ONUNLOAD");
    g_msgRequest = RegisterWindowMessageA("WM_KIVRUBYTHREAD_REQUEST");
    g_endProcessEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
