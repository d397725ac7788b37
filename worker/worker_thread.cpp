#include "worker/worker_thread.h"

#include <cstdint>

#include "protocol/message_kinds.h"
#include "script/idle_wait.h"
#include "script/script_host.h"
#include "script/worker_affinity.h"
#include "worker/channel.h"

namespace worker {
namespace {

// Stack for the worker: the interpreter runs deep recursion in C code (the
// regexp engine, marshalling) on it, as it would on a process's main thread.
constexpr unsigned kWorkerStackBytes = 16u << 20;

// What the parked worker waits for: the next session.
bool IsAdoption(const platform::MSG &msg) { return msg.message == protocol::kMsgAdoptRubyThread; }

// The native worker thread.  Its frame is the top of the stack that the
// interpreter scans, and it never returns: after each FINISH it parks and
// waits for the next RubyThread.
unsigned SHIORI_THREAD_CALL WorkerThreadMain(void *firstRubyThread) {
    void *stackBase = nullptr;
    script::NoteWorkerThread();
    script::NoteThreadStackBase(&stackBase);
    void *next = firstRubyThread;
    for (;;) {
        RubyThreadProc(next);
        platform::MSG msg{};
        script::WaitForMessage(&msg, nullptr, nullptr, IsAdoption);
        next = reinterpret_cast<void *>(msg.wParam);
    }
}

// Set once the native thread runs; only the caller that holds the call
// lock reads or sets it.
bool g_workerThreadStarted = false;

}  // namespace

bool LaunchWorker(RubyThread *rubyThread) {
    // A forked process has the record of a worker thread, not the thread.
    if (g_workerThreadStarted && !WorkerInThisProcess()) return false;
    if (g_workerThreadStarted)
        return platform::PostThreadMessageA(g_rubyThreadId.load(), protocol::kMsgAdoptRubyThread,
                                            reinterpret_cast<platform::WPARAM>(rubyThread), 0) != 0;
    unsigned id = 0;
    std::uintptr_t handle =
        platform::BeginThreadEx(nullptr, kWorkerStackBytes, WorkerThreadMain, rubyThread, 0, &id);
    if (handle == 0) return false;
    // The thread is never waited for; its identifier is all the channel needs.
    platform::CloseHandle(reinterpret_cast<platform::HANDLE>(handle));
    g_rubyThreadId.store(id);
    g_rubyThreadProcessId.store(platform::GetCurrentProcessId());
    g_workerThreadStarted = true;
    return true;
}

}  // namespace worker
