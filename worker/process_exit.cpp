#include "worker/process_exit.h"

#include "script/sessions.h"
#include "worker/channel.h"

namespace {

// How long the host's exit waits for the script's at_exit blocks.
constexpr platform::DWORD kExitBoundMs = 1000;

void AtProcessExit() {
    // Windows may run it again, from another runtime's table.
    static bool ran = false;
    if (ran) return;
    ran = true;
    if (!WorkerInThisProcess() || CallInProgress()) return;
    if (platform::GetCurrentThreadId() == g_rubyThreadId) return;
    script::FinishAtProcessExit(g_rubyThreadId, kExitBoundMs);
}

bool g_watching = false;

}  // namespace

void WatchProcessExit() {
    if (g_watching) return;
    // The handler's code stays mapped: the module is never unmapped.
    g_watching = platform::AtHostExit(AtProcessExit);
}
