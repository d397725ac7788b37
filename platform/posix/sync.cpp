// Events, waiting, pauses and thread start.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/kernel_object.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/thread_queue.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until ready() holds; kInfinite waits without limit.
template <class Ready>
DWORD WaitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                DWORD milliseconds, Ready ready) {
    if (milliseconds == kInfinite) {
        cv.wait(lock, ready);
        return kWaitObject0;
    }
    return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(milliseconds), ready)
               ? kWaitObject0
               : kWaitTimeout;
}

class Event final : public KernelObject {
public:
    static constexpr Kind kKind = Kind::Event;
    Event(bool manualReset, bool initialState)
        : KernelObject(kKind), state_(std::make_shared<State>(manualReset, initialState)) {}

    // A waiter may close the event as soon as it wakes, while Set is still
    // notifying: Set holds its own reference to the state, so what it
    // touches after the waiter woke outlives the handle.  Notifying after
    // the lock is let go keeps the woken waiter from blocking on it at once.
    // With nobody blocked on the event, setting it takes no lock: a caller
    // that spun for it and saw it set touches nothing else of the event's.
    // A waiter counts itself in before it looks at the state, and the
    // setter looks at the count after it set the state, so one of them sees
    // the other's change.
    void Set() {
        std::shared_ptr<State> state = state_;
        state->set.store(true);
        if (state->waiters.load() == 0) return;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
        }
        if (state->manualReset) state->cv.notify_all();
        else state->cv.notify_one();
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->set = false;
    }

    DWORD Wait(DWORD milliseconds) override {
        State &state = *state_;
        // A poll of a manual-reset event needs no lock, so that a caller
        // spinning on it does not contend with the thread about to set it.
        if (milliseconds == 0 && (state.manualReset || !state.set.load(std::memory_order_acquire)))
            return state.set.load(std::memory_order_acquire) ? kWaitObject0 : kWaitTimeout;
        std::unique_lock<std::mutex> lock(state.mutex);
        ++state.waiters;
        DWORD result = WaitUntil(lock, state.cv, milliseconds, [&] {
            if (state.manualReset) return state.set.load();
            // An auto-reset event lets one waiter through per setting.
            bool set = true;
            return state.set.compare_exchange_strong(set, false);
        });
        --state.waiters;
        return result;
    }

private:
    struct State {
        State(bool manualReset, bool initialState) : manualReset(manualReset), set(initialState) {}
        const bool manualReset;
        std::atomic<bool> set;
        std::atomic<int> waiters{0};  // blocked in Wait, counted under the mutex
        std::mutex mutex;
        std::condition_variable cv;
    };
    const std::shared_ptr<State> state_;
};

// Shared by a thread's handle and the running thread, so either may go first.
struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
};

class Thread final : public KernelObject {
public:
    static constexpr Kind kKind = Kind::Thread;
    explicit Thread(std::shared_ptr<ThreadEnd> end) : KernelObject(kKind), end_(std::move(end)) {}

    // The thread the handle stands for, once it was made.
    void Started(pthread_t thread) { thread_ = thread; }

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(end_->mutex);
        return WaitUntil(lock, end_->cv, milliseconds, [this] { return end_->ended; });
    }

    // Closing the handle lets the thread run on by itself, as on Windows.
    bool Close() override { return pthread_detach(thread_) == 0; }

private:
    pthread_t thread_{};
    std::shared_ptr<ThreadEnd> end_;
};

// What the starter hands the new thread.  The thread runs the function
// only once the starter has seen the thread made and said so: a thread
// start that throws may or may not have made the thread, and a thread it
// made must then not touch what the starter's caller frees.  Both sides
// hold the record; the last to let go frees it.
struct ThreadStart {
    ThreadStart(ThreadFunction start, void *arg, DWORD id, std::shared_ptr<ThreadEnd> end)
        : start(start), arg(arg), id(id), end(std::move(end)) {}
    const ThreadFunction start;
    void *const arg;
    const DWORD id;
    const std::shared_ptr<ThreadEnd> end;

    enum class Verdict { Pending, Run, Abandon };
    std::mutex mutex;
    std::condition_variable cv;
    Verdict verdict = Verdict::Pending;
    std::atomic<int> holders{2};

    void Decide(Verdict decided) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            verdict = decided;
        }
        cv.notify_one();
    }
    Verdict Await() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return verdict != Verdict::Pending; });
        return verdict;
    }
    static void Release(ThreadStart *start) {
        if (start->holders.fetch_sub(1) == 1) delete start;
    }
};

void *RunThread(void *raw) {
    auto *start = static_cast<ThreadStart *>(raw);
    if (start->Await() == ThreadStart::Verdict::Abandon) {
        ThreadStart::Release(start);
        return nullptr;
    }
    const ThreadFunction function = start->start;
    void *const arg = start->arg;
    const std::shared_ptr<ThreadEnd> end = start->end;
    AdoptThreadQueue(start->id);
    ThreadStart::Release(start);
    function(arg);
    ReleaseThreadQueue();
    {
        std::lock_guard<std::mutex> lock(end->mutex);
        end->ended = true;
    }
    end->cv.notify_all();
    return nullptr;
}

}  // namespace

DWORD KernelObject::Wait(DWORD) { return kWaitFailed; }


using platform::FromHandle;

HANDLE CreateEventA(void *, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name != nullptr) return nullptr;  // named events are not provided
    return new (std::nothrow) platform::Event(manualReset != 0, initialState != 0);
}

BOOL SetEvent(HANDLE event) {
    auto *e = platform::FromHandleAs<platform::Event>(event);
    if (e == nullptr) return 0;
    e->Set();
    return 1;
}

BOOL ResetEvent(HANDLE event) {
    auto *e = platform::FromHandleAs<platform::Event>(event);
    if (e == nullptr) return 0;
    e->Reset();
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    platform::KernelObject *object = FromHandle(handle);
    return object == nullptr ? kWaitFailed : object->Wait(milliseconds);
}

unsigned ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

int SoleProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) return kManyProcessors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return kManyProcessors;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL CloseHandle(HANDLE handle) {
    platform::KernelObject *object = FromHandle(handle);
    if (object == nullptr) return 0;
    bool closed = object->Close();
    delete object;
    return closed ? 1 : 0;
}

std::uintptr_t BeginThreadEx(void *, unsigned stackSize, unsigned(SHIORI_THREAD_CALL *start)(void *),
                              void *arg, unsigned initFlag, unsigned *threadId) {
    if (start == nullptr || initFlag != 0) return 0;  // suspended start is not provided
    // Everything the start needs is made before the thread: nothing can
    // fail once it exists.
    std::shared_ptr<platform::ThreadEnd> end;
    std::unique_ptr<platform::Thread> handle;
    std::unique_ptr<platform::ThreadStart> launch;
    try {
        end = std::make_shared<platform::ThreadEnd>();
        handle = std::make_unique<platform::Thread>(end);
        launch = std::make_unique<platform::ThreadStart>(start, arg, platform::NewThreadQueue(), end);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    const DWORD id = launch->id;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize != 0 && pthread_attr_setstacksize(&attr, stackSize) != 0) {
        pthread_attr_destroy(&attr);
        platform::DropThreadQueue(id);
        return 0;
    }
    pthread_t thread;
    int rc = 0;
    try {
        rc = OverridableSystemCalls().threadCreate(&thread, &attr, platform::RunThread, launch.get());
    } catch (...) {
        // A thread may exist that holds the record: it ends at once, and
        // the last holder frees the record (none, if no thread was made).
        pthread_attr_destroy(&attr);
        platform::DropThreadQueue(id);
        platform::ThreadStart *abandoned = launch.release();
        abandoned->Decide(platform::ThreadStart::Verdict::Abandon);
        platform::ThreadStart::Release(abandoned);
        throw;
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        platform::DropThreadQueue(id);
        return 0;
    }
    handle->Started(thread);
    platform::ThreadStart *started = launch.release();
    started->Decide(platform::ThreadStart::Verdict::Run);
    platform::ThreadStart::Release(started);
    if (threadId != nullptr) *threadId = id;
    return reinterpret_cast<std::uintptr_t>(static_cast<platform::KernelObject *>(handle.release()));
}

}  // namespace platform
