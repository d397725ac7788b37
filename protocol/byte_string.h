// Bytes that cross the module: requests, replies and the base directory.
// Shared by the worker and the script host, below both.
#pragma once

#include <string>
#include <string_view>

namespace protocol {

// An owned run of bytes with an explicit length; it may hold NUL bytes.
// c_str() is the NUL-terminated view, used wherever text enters the
// interpreter, which then sees the bytes up to the first NUL.
using ByteString = std::string;

// The fixed replies are constant bytes, never destroyed: a call that a
// host's thread makes while the process runs its exit handlers still finds
// them intact.
// What a reply is preset to before the worker fills it.
inline constexpr std::string_view kDefaultReply = "SHIORI/2.0 204 No Content\r\n\r\n";
// The reply when the script gives no String, or the call cannot be made:
// for a SHIORI/3.x request or one with no readable protocol, and for a 2.x
// one.  protocol/error_reply.h picks the one for a request.
inline constexpr std::string_view kErrorReply = "SHIORI/3.0 500 Internal Server Error\r\n\r\n";
inline constexpr std::string_view kErrorReply2 = "SHIORI/2.0 500 Internal Server Error\r\n\r\n";

}  // namespace protocol
