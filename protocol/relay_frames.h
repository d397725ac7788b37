// The frames that carry a copy's three calls to its helper process and the
// answers back, over the helper's pipes: a one-byte kind, the length of
// what follows as four bytes (least significant first), then that many
// bytes, as they are.  Both sides (host/relay.cpp and the helper program
// tools/shiori-ruby-helper) read and write them with these, and nothing
// else of the layout is written down anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/helper_process.h"

namespace protocol {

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

// The two halves of the shared memory; null with no room when there is
// none.
inline char *SharedRequestArea(const platform::HelperLink &link) { return link.shared; }
inline char *SharedReplyArea(const platform::HelperLink &link) {
    return link.shared != nullptr ? link.shared + SharedHalf(link.sharedBytes) : nullptr;
}
inline std::size_t SharedRoom(const platform::HelperLink &link) {
    return link.shared != nullptr ? SharedHalf(link.sharedBytes) : 0;
}

// Whether a request or reply of `size` bytes crosses through its half of
// the shared memory rather than the pipe.
inline bool CrossesShared(const platform::HelperLink &link, std::size_t size) {
    return size > kSmallestShared && size <= SharedRoom(link);
}

// A frame's header over the link; false once the pipe is broken or ends.
inline bool SendFrameHeader(const platform::HelperLink &link, FrameKind kind, std::size_t length) {
    unsigned char bytes[kFrameHeaderBytes];
    WriteFrameHeader({kind, static_cast<std::uint32_t>(length)}, bytes);
    return platform::SendOverLink(link, bytes, sizeof bytes);
}

// A whole frame: the header, then the `size` bytes at `bytes`.
inline bool SendFrame(const platform::HelperLink &link, FrameKind kind, const void *bytes, std::size_t size) {
    return SendFrameHeader(link, kind, size) && (size == 0 || platform::SendOverLink(link, bytes, size));
}

inline bool ReceiveFrameHeader(const platform::HelperLink &link, FrameHeader &header) {
    unsigned char bytes[kFrameHeaderBytes];
    if (!platform::ReceiveOverLink(link, bytes, sizeof bytes)) return false;
    header = ReadFrameHeader(bytes);
    return true;
}

// A verdict frame: its one byte is 1 for a verdict of 1, else 0.
inline bool SendVerdict(const platform::HelperLink &link, int verdict) {
    const unsigned char value = verdict == 1 ? 1 : 0;
    return SendFrameHeader(link, FrameKind::Verdict, 1) && platform::SendOverLink(link, &value, 1);
}

// False when the other side ended first or sent anything but a verdict.
inline bool ReceiveVerdict(const platform::HelperLink &link, int &verdict) {
    FrameHeader header{};
    unsigned char value = 0;
    if (!ReceiveFrameHeader(link, header) || header.kind != FrameKind::Verdict || header.length != 1 ||
        !platform::ReceiveOverLink(link, &value, 1))
        return false;
    verdict = value == 1 ? 1 : 0;
    return true;
}

}  // namespace protocol
