// A call handed to a spinning worker in memory.  While the worker spins
// for its next call, the caller puts the call's message here instead of
// posting it: a post and the worker's look into its queue are system calls
// (under Wine each is a round trip to the server), and the message itself
// bounces between the two processors' caches.  A worker that does not
// spin, or has stopped spinning, gets its calls posted, as always.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace worker {

class Mailbox {
public:
    // On the worker, before the caller can see the last call done: from now
    // on a call may be handed over.
    void Open() { state_.store(kOpen); }

    // On the caller: hands the call over when the worker spins for it;
    // false when it does not, and the call must be posted.
    bool HandOver(platform::UINT kind, platform::WPARAM wParam, platform::LPARAM lParam) {
        if (state_.load(std::memory_order_acquire) != kOpen) return false;
        kind_ = kind;
        wParam_ = wParam;
        lParam_ = lParam;
        int open = kOpen;
        return state_.compare_exchange_strong(open, kHanded);
    }

    // On the worker: takes the call handed over, if there is one, and
    // closes the box.
    bool Take(platform::MSG *msg) {
        if (state_.load(std::memory_order_acquire) != kHanded) return false;
        *msg = platform::MSG{};
        msg->message = kind_;
        msg->wParam = wParam_;
        msg->lParam = lParam_;
        state_.store(kClosed, std::memory_order_relaxed);
        return true;
    }

    // On the worker, before it waits for a posted call: closes the box, or
    // takes the call handed over just before (true).
    bool Close(platform::MSG *msg) {
        int open = kOpen;
        if (state_.compare_exchange_strong(open, kClosed)) return false;
        return Take(msg);
    }

private:
    static constexpr int kClosed = 0, kOpen = 1, kHanded = 2;
    std::atomic<int> state_{kClosed};
    // The call, written by the caller before kHanded: what of a message
    // the worker reads, so that the box leaves room in its cache line.
    platform::UINT kind_ = 0;
    platform::WPARAM wParam_ = 0;
    platform::LPARAM lParam_ = 0;
};

}  // namespace worker
