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

// Whether spinning can pay on the calling thread: only when it may run on
// more than one processor.  On one, the other side cannot run while this
// one spins, and blocking at once is fastest.
bool SpinningPays();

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
