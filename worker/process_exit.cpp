#include "worker/process_exit.h"

#include <atomic>

#include "script/idle_wait.h"
#include "worker/channel.h"

namespace worker {

namespace {

// How long the host's exit waits for the script's at_exit blocks.
constexpr platform::DWORD kExitBoundMs = 1000;

std::atomic<bool> g_workerParked{false};

void AtProcessExit() {
    // Windows may run it again, from another runtime's table.
    static std::atomic<bool> ran{false};
    if (ran.exchange(true)) return;
    if (!WorkerInThisProcess() || CallInProgress()) return;
    if (platform::GetCurrentThreadId() == g_rubyThreadId) return;
    // From here on the worker serves no call: one made later in the exit
    // (a host's exit handler or destructor that unloads) answers at once.
    g_workerParked = true;
    script::FinishAtProcessExit(g_rubyThreadId, kExitBoundMs);
}

bool g_watching = false;

}  // namespace

bool WorkerParkedAtExit() { return g_workerParked.load(); }

void WatchProcessExit() {
    if (g_watching) return;
    // The handler's code stays mapped: the module is never unmapped.
    g_watching = platform::AtHostExit(AtProcessExit);
}

}  // namespace worker
