#include "worker/process_exit.h"

#include <atomic>

#include "script/idle_wait.h"
#include "worker/channel.h"

namespace worker {

namespace {

// How long the host's exit waits for the script's at_exit blocks.
constexpr platform::DWORD kExitBoundMs = 1000;

void AtProcessExit() {
    // Windows may run it again, from another runtime's table.
    static std::atomic<bool> ran{false};
    if (ran.exchange(true)) return;
    if (!WorkerInThisProcess() || platform::GetCurrentThreadId() == g_rubyThreadId) return;
    // From here on the worker serves no call: one made later in the exit
    // (a host's exit handler or destructor that unloads, or another of its
    // threads) answers at once.
    if (!ParkWhenNoCall()) return;
    script::FinishAtProcessExit(g_rubyThreadId, kExitBoundMs);
}

bool g_watching = false;

}  // namespace

void WatchProcessExit() {
    if (g_watching) return;
    // The handler's code stays mapped: the module is never unmapped.
    g_watching = platform::AtHostExit(AtProcessExit);
}

}  // namespace worker
