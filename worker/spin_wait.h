// A short bounded spin before blocking, for a session whose pause is 0.
// Then a reply or the next request usually arrives within microseconds,
// and waking a thread that blocked on another processor costs tens of
// microseconds each way.  The spin is bounded, so an idle module blocks
// and uses no processor time.
#pragma once

#include <chrono>

#include "platform/platform.h"
#include "protocol/spin_bounds.h"

namespace worker {

// How long each side spins before it blocks, and the largest request
// spun for (protocol/spin_bounds.h).
using protocol::kLargestSpunRequest;
using protocol::kSpinMicroseconds;

// Whether the host's calling thread and the worker, each limited to the
// processor it names (platform::SoleProcessor), can run at the same time,
// which is when spinning can pay.  They cannot when both may run on one
// and the same processor only: the other side cannot run while one spins,
// and blocking at once is fastest.
constexpr bool CanRunTogether(int callerProcessor, int workerProcessor) {
    return callerProcessor != workerProcessor || callerProcessor == platform::kManyProcessors;
}

// The processor the calling thread alone may run on, read again when
// another thread asks or a while after the last reading: a host may move
// its threads at any time, and the reading is a system call, too dear for
// every request.
class ProcessorWatch {
public:
    static constexpr std::chrono::milliseconds kInterval{50};
    int Sole();

private:
    platform::DWORD thread_ = 0;
    std::chrono::steady_clock::time_point next_{};
    int sole_ = platform::kManyProcessors;
};

// Polls `ready` until it holds (true) or the spin runs out (false).
template <class Ready>
bool SpinUntil(Ready ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    do {
        if (ready()) return true;
        platform::CpuRelax();
    } while (Clock::now() < end);
    return false;
}

}  // namespace worker
