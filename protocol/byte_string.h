// Bytes that cross the module: requests, replies and the base directory.
// Shared by the worker and the script host, below both.
#pragma once

#include <string>

namespace protocol {

// An owned run of bytes with an explicit length; it may hold NUL bytes.
// c_str() is the NUL-terminated view, used wherever text enters the
// interpreter, which then sees the bytes up to the first NUL.
using ByteString = std::string;

// What a reply is preset to before the worker fills it.
inline const ByteString kDefaultReply("SHIORI/2.0 204 No Content\r\n\r\n", 29);
// The reply when the script gives no String, or the call cannot be made:
// for a SHIORI/3.x request or one with no readable protocol, and for a 2.x
// one.  protocol/error_reply.h picks the one for a request.
inline const ByteString kErrorReply("SHIORI/3.0 500 Internal Server Error\r\n\r\n", 40);
inline const ByteString kErrorReply2("SHIORI/2.0 500 Internal Server Error\r\n\r\n", 40);

}  // namespace protocol
