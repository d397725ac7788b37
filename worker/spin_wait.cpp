/*
 * Caches a thread's processor reading without locking, so calls on one watch must not overlap.
 */
#include "worker/spin_wait.h"

namespace worker {

int ProcessorWatch::Sole() {
    const platform::DWORD thread = platform::GetCurrentThreadId();
    const auto now = std::chrono::steady_clock::now();
    // Only one thread is remembered, so two threads taking turns reread every time.
    if (thread != thread_ || now >= next_) {
        thread_ = thread;
        next_ = now + kInterval;
        sole_ = platform::SoleProcessor();
    }
    return sole_;
}

}  // namespace worker
