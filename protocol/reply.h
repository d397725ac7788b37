// A reply on its way to the host: one of the module's fixed replies, or the
// script's answer already in a block of the host's memory, so that the
// answer's bytes are copied exactly once after the script returns them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"
#include "protocol/byte_string.h"

namespace protocol {

// Memory of the caller's own into which a reply's bytes may go in place of
// a new block: for a caller that passes them on at once (the helper
// process, which hands them across to its host), a copy fewer.
struct ReplyArea {
    char *bytes = nullptr;
    std::size_t capacity = 0;
};

class Reply {
public:
    // One of the fixed replies (protocol/byte_string.h), constant bytes
    // that are never destroyed.  Costs nothing.
    static Reply Fixed(std::string_view bytes) noexcept;
    // A new block holding these bytes and one NUL after them, which the
    // reply's length leaves out; a reply with no block when the memory
    // cannot be had.  Bytes that fit in `area` go there instead, with no
    // NUL after them.
    static Reply Copy(const char *data, std::size_t size, ReplyArea area = {}) noexcept;

    Reply() noexcept = default;
    Reply(Reply &&other) noexcept;
    Reply &operator=(Reply &&other) noexcept;
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply();

    // Hands the reply to the host as a block of its bytes followed by one
    // NUL, and stores the bytes' length (the NUL not counted) in *len.  Null, with *len 0, when no block could be had.
    platform::HGLOBAL Release(long *len) noexcept;

    // Whether the reply's bytes are those at the start of the area it was
    // made with, and how many they are.
    bool InArea() const noexcept { return inArea_; }
    std::size_t Size() const noexcept { return size_; }

private:
    const char *fixed_ = nullptr;  // a fixed reply's bytes, or those in the caller's area
    bool inArea_ = false;
    platform::HGLOBAL block_ = nullptr;      // or a block of the answer's bytes
    std::size_t size_ = 0;
};

}  // namespace protocol
