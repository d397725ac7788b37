// The bytes of a block the host hands over, or of the caller's own memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// The `len` bytes at `bytes` as a view, for as long as they live.  Null
// bytes or a length that is not positive count as no bytes rather than as
// an address to read.
inline std::string_view ViewBlock(const void *bytes, long len) {
    if (bytes == nullptr || len <= 0) return std::string_view();
    return std::string_view(static_cast<const char *>(bytes), static_cast<std::size_t>(len));
}

}  // namespace host
