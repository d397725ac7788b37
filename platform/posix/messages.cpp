// Registered message numbers and per-thread message queues.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/posix/system_calls.h"
#include "platform/posix/thread_queue.h"

namespace platform {
namespace {

constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

// A queued message's memory comes through the system-call table, so that a
// test can make a post fail as it fails when no memory can be had.
template <class T>
struct QueueAllocator {
    using value_type = T;
    QueueAllocator() = default;
    template <class U>
    QueueAllocator(const QueueAllocator<U> &) {}
    T *allocate(std::size_t n) {
        void *memory = OverridableSystemCalls().malloc(n * sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T *>(memory);
    }
    void deallocate(T *memory, std::size_t) { std::free(memory); }
    template <class U>
    bool operator==(const QueueAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const QueueAllocator<U> &) const { return false; }
};

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::list<MSG, QueueAllocator<MSG>> messages;
    // How many messages wait, readable without the lock, so that a thread
    // polling its queue does not contend with the thread posting to it.
    std::atomic<std::size_t> waiting{0};
};

// Process-wide tables.  They are made with new and never destroyed: a thread
// parked in GetMessageA may still be waiting on its queue while the process
// runs its static destructors at exit.
struct Tables {
    std::mutex mutex;
    std::unordered_map<std::string, UINT> registered;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

Tables &tables() {
    static Tables *t = new Tables;
    return *t;
}

std::atomic<DWORD> g_nextThreadId{1};

thread_local DWORD t_threadId = 0;
thread_local std::shared_ptr<MessageQueue> t_queue;

std::shared_ptr<MessageQueue> FindQueue(DWORD id) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    auto it = tables().queues.find(id);
    return it == tables().queues.end() ? nullptr : it->second;
}

// The calling thread's queue, made at its first use when the thread was
// not started with BeginThreadEx.
MessageQueue &OwnQueue() {
    if (!t_queue) {
        DWORD id = GetCurrentThreadId();
        t_queue = FindQueue(id);
        if (!t_queue) {
            t_queue = std::make_shared<MessageQueue>();
            std::lock_guard<std::mutex> lock(tables().mutex);
            tables().queues[id] = t_queue;
        }
    }
    return *t_queue;
}

bool InRange(UINT message, UINT low, UINT high) {
    return (low == 0 && high == 0) || (message >= low && message <= high);
}

}  // namespace

DWORD NewThreadQueue() {
    DWORD id = g_nextThreadId.fetch_add(1);
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().queues[id] = std::make_shared<MessageQueue>();
    return id;
}

void DropThreadQueue(DWORD id) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().queues.erase(id);
}

void AdoptThreadQueue(DWORD id) {
    t_threadId = id;
    t_queue = FindQueue(id);
}

void ReleaseThreadQueue() {
    DropThreadQueue(t_threadId);
    t_queue.reset();
}


DWORD GetCurrentThreadId() {
    if (platform::t_threadId == 0) platform::t_threadId = platform::g_nextThreadId.fetch_add(1);
    return platform::t_threadId;
}

// Names compare without regard to case, as window-message names do.
UINT RegisterWindowMessageA(LPCSTR name) {
    if (name == nullptr || *name == '\0') return 0;
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto &t = platform::tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.registered.find(key);
    if (it != t.registered.end()) return it->second;
    UINT number = platform::kFirstRegisteredMessage + static_cast<UINT>(t.registered.size());
    if (number > platform::kLastRegisteredMessage) return 0;
    t.registered.emplace(std::move(key), number);
    return number;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<platform::MessageQueue> queue = platform::FindQueue(threadId);
    if (!queue) return 0;
    try {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->messages.push_back(MSG{nullptr, msg, wParam, lParam});
        queue->waiting.fetch_add(1, std::memory_order_release);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    queue->cv.notify_one();
    return 1;
}

// Blocks until a message for the calling thread arrives.  Answers 0 for
// kWmQuit, nonzero for any other message.  Window filtering is not provided.
BOOL GetMessageA(MSG *msg, HWND, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) return -1;
    platform::MessageQueue &queue = platform::OwnQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    auto match = queue.messages.end();
    queue.cv.wait(lock, [&] {
        match = std::find_if(queue.messages.begin(), queue.messages.end(), [&](const MSG &m) {
            return platform::InRange(m.message, filterMin, filterMax);
        });
        return match != queue.messages.end();
    });
    *msg = *match;
    queue.messages.erase(match);
    queue.waiting.fetch_sub(1, std::memory_order_relaxed);
    return msg->message == kWmQuit ? 0 : 1;
}

BOOL PeekMessageA(MSG *msg, HWND, UINT filterMin, UINT filterMax, UINT remove) {
    if (msg == nullptr) return 0;
    MessageQueue &queue = OwnQueue();
    if (queue.waiting.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> lock(queue.mutex);
    auto match = std::find_if(queue.messages.begin(), queue.messages.end(), [&](const MSG &m) {
        return InRange(m.message, filterMin, filterMax);
    });
    if (match == queue.messages.end()) return 0;
    *msg = *match;
    if (remove & kPmRemove) {
        queue.messages.erase(match);
        queue.waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    return 1;
}

}  // namespace platform
