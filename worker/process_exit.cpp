#include "worker/process_exit.h"

#include <cstdlib>

#include "script/sessions.h"
#include "worker/channel.h"

namespace {

// How long the host's exit waits for the script's at_exit blocks.
constexpr platform::DWORD kExitBoundMs = 1000;

void AtProcessExit() {
    if (!WorkerInThisProcess() || CallInProgress()) return;
    if (platform::GetCurrentThreadId() == g_rubyThreadId) return;
    script::FinishAtProcessExit(g_rubyThreadId, kExitBoundMs);
}

bool g_watching = false;

}  // namespace

void WatchProcessExit() {
    if (g_watching) return;
    // The handler's code stays mapped: the module is never unmapped.
    g_watching = std::atexit(AtProcessExit) == 0;
}
