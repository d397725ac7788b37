#include "worker/spin_wait.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Polls `ready` until it holds or the spin runs out.
template <class Ready>
bool Spin(Ready ready) {
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    do {
        if (ready()) return true;
        platform::CpuRelax();
    } while (Clock::now() < end);
    return false;
}

}  // namespace

bool SpinningPays() { return platform::ProcessorsAvailable() > 1; }

bool SpinUntilSet(platform::HANDLE event) {
    return Spin([&] { return platform::WaitForSingleObject(event, 0) == platform::kWaitObject0; });
}

bool SpinForMessage(platform::MSG *msg) {
    return Spin([&] { return platform::PeekMessageA(msg, nullptr, 0, 0, platform::kPmRemove) != 0; });
}
