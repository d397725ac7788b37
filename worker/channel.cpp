/*
 * Defines the state that callers and the worker share, and fills in the message numbers and the
 * event at attach. The list of kinds is expanded twice, to define each object and to register its
 * name, so a kind added to the list gets both.
 */
#include "worker/channel.h"

#include "worker/process_exit.h"

namespace worker {

#define SHIORI_DEFINE_MESSAGE_KIND(kind, registeredName, First, Second) \
    MessageKind<protocol::kind##Parameters> g_msg##kind;
SHIORI_MESSAGE_KINDS(SHIORI_DEFINE_MESSAGE_KIND)
#undef SHIORI_DEFINE_MESSAGE_KIND

platform::HANDLE g_endProcessEvent = nullptr;
std::atomic<bool> g_callerWaits{false};

std::atomic<RubyThread *> g_rubyThread{nullptr};
std::atomic<platform::DWORD> g_rubyThreadId{0};
std::atomic<platform::DWORD> g_rubyThreadProcessId{0};

bool WorkerInThisProcess() {
    // Loaded once, so both tests below use the same value even if another thread stores a new one
    // in between.
    const platform::DWORD started = g_rubyThreadProcessId.load();
    return started != 0 && started == platform::GetCurrentProcessId();
}

void AttachChannel() {
#define SHIORI_REGISTER_MESSAGE_KIND(kind, registeredName, First, Second) \
    g_msg##kind.number = platform::RegisterWindowMessageA(registeredName);
    SHIORI_MESSAGE_KINDS(SHIORI_REGISTER_MESSAGE_KIND)
#undef SHIORI_REGISTER_MESSAGE_KIND
    g_endProcessEvent = platform::CreateEventA(nullptr, true, false, nullptr);
    WatchProcessExit();
}

}  // namespace worker
