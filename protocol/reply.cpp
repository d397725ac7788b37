/*
 * Keeps a reply's bytes in one of three places: constant bytes, the caller's area, or a global
 * block it owns. Only block_ is ever freed here, and it is not set together with fixed_. Release
 * turns whichever is held into a block, gives it away and leaves the reply empty.
 */
#include "protocol/reply.h"

#include <cstring>
#include <utility>

namespace protocol {

Reply Reply::Fixed(std::string_view bytes) noexcept {
    Reply reply;
    reply.fixed_ = bytes.data();
    reply.size_ = bytes.size();
    return reply;
}

Reply Reply::Copy(const char *data, std::size_t size, ReplyArea area) noexcept {
    Reply reply;
    if (area.bytes != nullptr && size <= area.capacity) {
        if (size != 0) std::memcpy(area.bytes, data, size);
        reply.fixed_ = area.bytes;
        reply.inArea_ = true;
        reply.size_ = size;
        return reply;
    }
    // One NUL after the bytes, outside the reply's length: hosts that read
    // the reply as C text stop there instead of reading past the block.
    if (size == static_cast<std::size_t>(-1)) return reply;
    // For abc this asks for four bytes and keeps a size of three. The largest size was turned away
    // above because size + 1 would wrap to zero.
    reply.block_ = platform::GlobalAlloc(platform::kGmemFixed, size + 1);
    if (reply.block_ != nullptr) {
        char *bytes = static_cast<char *>(reply.block_);
        if (size != 0) std::memcpy(bytes, data, size);
        bytes[size] = '\0';
        reply.size_ = size;
    }
    return reply;
}

// The source is left empty, so the block keeps a single owner.
Reply::Reply(Reply &&other) noexcept
    : fixed_(std::exchange(other.fixed_, nullptr)),
      inArea_(std::exchange(other.inArea_, false)),
      block_(std::exchange(other.block_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Reply &Reply::operator=(Reply &&other) noexcept {
    if (this != &other) {
        if (block_ != nullptr) platform::GlobalFree(block_);
        fixed_ = std::exchange(other.fixed_, nullptr);
        inArea_ = std::exchange(other.inArea_, false);
        block_ = std::exchange(other.block_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Reply::~Reply() {
    if (block_ != nullptr) platform::GlobalFree(block_);
}

platform::HGLOBAL Reply::Release(long *len) noexcept {
    if (fixed_ != nullptr) {
        // Copy gets no area here, so bytes in the caller's area move to a block too; if none can
        // be had, the length becomes 0.
        Reply copy = Copy(fixed_, size_);
        *this = std::move(copy);
    }
    platform::HGLOBAL block = std::exchange(block_, nullptr);
    *len = block != nullptr ? static_cast<long>(size_) : 0;
    size_ = 0;
    return block;
}

}  // namespace protocol
