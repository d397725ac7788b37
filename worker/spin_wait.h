// A short bounded spin before blocking, for a session whose pause is 0.
// Then a reply or the next request usually arrives within microseconds,
// and waking a thread that blocked on another processor costs tens of
// microseconds each way.  The spin is bounded, so an idle module blocks
// and uses no processor time.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// How long each side spins before it blocks.
constexpr unsigned kSpinMicroseconds = 100;

// Requests larger than this are not spun for, on either side.  Spinning
// keeps the two threads on two processors, and a large request or reply is
// then read from the other processor's cache: blocking lets the scheduler
// put both threads on one, which is faster from this size on.
constexpr std::size_t kLargestSpunRequest = 64u << 10;

// Whether spinning can pay on the calling thread: only when it may run on
// more than one processor.  On one, the other side cannot run while this
// one spins, and blocking at once is fastest.
bool SpinningPays();

// True once the event is set, within the spin; false when the spin ran out.
bool SpinUntilSet(platform::HANDLE event);

// True with the message taken, when one arrives within the spin.
bool SpinForMessage(platform::MSG *msg);
