/*
 * Keeps one thread's id in an atomic and aborts the process when a checked call comes from
 * another.
 */
#include "script/worker_affinity.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace script {
namespace {

// Zero until a thread is noted; a later note replaces the id.
std::atomic<platform::DWORD> g_workerThread{0};

}  // namespace

void NoteWorkerThread() { g_workerThread.store(platform::GetCurrentThreadId()); }

void CheckOnWorker(const char *door) {
    const platform::DWORD worker = g_workerThread.load();
    if (worker == 0 || worker == platform::GetCurrentThreadId()) return;
    // Standard error is unbuffered, so the message is out before the abort.
    std::fprintf(stderr, "shiori-ruby: script::%s called on a thread that is not the worker\n", door);
    std::abort();
}

}  // namespace script
