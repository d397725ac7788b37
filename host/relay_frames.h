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
// bytes in the shared memory, which follow no header: a request's at its
// start, a reply's at its middle.  The two halves do not overlap, so that
// the helper's module can write the reply while the request lies there.
inline constexpr std::size_t SharedHalf(std::size_t sharedBytes) { return sharedBytes / 2; }

// The module's own request for its helper program, exported beside the
// three entry points: the `*len` bytes at `request` stay the caller's, and
// a reply whose bytes fit in the `capacity` bytes at `area` is put there,
// with no NUL after it; the answer is then `area` itself, with the reply's
// length in *len.  Any other answer is a reply block as request() returns
// it.  It spares the helper a copy of each: the request is read where it
// lies in the shared memory, and the reply written straight into it.
inline constexpr char kRequestInPlaceExport[] = "shiori_ruby_request_in_place_v1";
#ifdef _WIN32
using RequestInPlaceFn = void *(__cdecl *)(const char *request, long *len, char *area, long capacity);
#else
using RequestInPlaceFn = void *(*)(const char *request, long *len, char *area, long capacity);
#endif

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
