// A mutex that belongs to one process.  A process forked while another
// thread held it starts with a free one of its own: only the forking
// thread runs there, and nothing of the parent's call that held it goes on.
// Every thread reads which mutex is the process's; in a forked process
// the first caller makes the new one (claiming the change by setting the
// owner to 0), and any other caller there waits until it is made.  The
// mutexes are made with new and never destroyed, so that a call at process
// exit finds them intact.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace host {

class ProcessMutex {
public:
    std::mutex &Get() {
        const platform::DWORD self = platform::GetCurrentProcessId();
        platform::DWORD seen = owner_.load();
        if (seen != self && seen != 0 && owner_.compare_exchange_strong(seen, 0)) {
            lock_.store(new std::mutex);
            owner_.store(self);
        }
        while (owner_.load() != self) std::this_thread::yield();
        return *lock_.load();
    }

private:
    std::atomic<std::mutex *> lock_{new std::mutex};
    std::atomic<platform::DWORD> owner_{platform::GetCurrentProcessId()};
};

}  // namespace host
