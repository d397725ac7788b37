// How long a side of a call spins for the other before it blocks, and for
// which calls: the worker's channel (worker/spin_wait.h), the relay to a
// helper process (host/relay.cpp) and the helper program
// (tools/shiori-ruby-helper) all spin alike.
#pragma once

#include <cstddef>

namespace protocol {

// How long each side spins before it blocks.
inline constexpr unsigned kSpinMicroseconds = 100;

// Requests larger than this are not spun for, on either side.  Spinning
// keeps the two threads on two processors, and a large request or reply is
// then read from the other processor's cache: blocking lets the scheduler
// put both threads on one, which is faster from this size on.
inline constexpr std::size_t kLargestSpunRequest = 64u << 10;

}  // namespace protocol
