// The frames that carry a copy's three calls to its helper process and the
// answers back, over the helper's pipes: a one-byte kind, the length of
// what follows as four bytes (least significant first), then that many
// bytes, as they are.  Both sides (host/relay.cpp and the helper program)
// read and write them with these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

enum class FrameKind : std::uint8_t {
    // To the helper.
    Load = 'L',     // the base directory's bytes
    Request = 'R',  // the request's bytes
    SharedRequest = 'r',  // nothing: the request's bytes are in the shared memory
    Unload = 'U',   // nothing
    // Back.
    Verdict = 'V',  // one byte, 0 or 1
    Reply = 'A',    // the reply's bytes
    SharedReply = 'a',  // nothing: the reply's bytes are in the shared memory
    NoBlock = 'N',  // nothing: the module had no reply block to give
};

// A frame's length is that of its bytes; for the shared kinds, that of the
// bytes in the shared memory, which follow no header.

// The largest frame: what a `long` length can name on every target.
inline constexpr std::uint32_t kLargestFrame = 0x7FFFFFFFu;

inline constexpr std::size_t kFrameHeaderBytes = 5;

// Requests and replies larger than this go through the shared memory
// when they fit there: below it, copying through the pipe costs less than
// the copy in and out of the shared memory.
inline constexpr std::size_t kSmallestShared = 64u << 10;

struct FrameHeader {
    FrameKind kind;
    std::uint32_t length;
};

inline void WriteFrameHeader(const FrameHeader &header, unsigned char out[kFrameHeaderBytes]) {
    out[0] = static_cast<unsigned char>(header.kind);
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(header.length >> (8 * i));
}

inline FrameHeader ReadFrameHeader(const unsigned char in[kFrameHeaderBytes]) {
    FrameHeader header{static_cast<FrameKind>(in[0]), 0};
    for (int i = 0; i < 4; ++i) header.length |= static_cast<std::uint32_t>(in[1 + i]) << (8 * i);
    return header;
}

}  // namespace host
