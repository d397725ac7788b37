// The error reply: what the host gets when the script gives no reply.  Its
// status line carries the protocol of the request it answers, so that a
// host's parser reads it as it reads any other reply.
#pragma once

#include <string_view>

#include "protocol/byte_string.h"

namespace protocol {

// The major protocol version of a request, read from the "SHIORI/x.y" of its
// first line; None when it has no readable protocol.
enum class ShioriVersion { None, Two, Three };
ShioriVersion RequestVersion(std::string_view request);

// "SHIORI/2.0 500 Internal Server Error" for a 2.x request, the 3.0 form
// for any other, with no headers.  Constant bytes, never destroyed.
std::string_view ErrorReplyFor(std::string_view request);

// The error reply of a failure in the script.  A 3.x request's reply also
// carries "ErrorLevel: " with `level` ("error" for a failed call, "critical"
// for a ghost that did not start) and "ErrorDescription: " with
// `description`, which must be one line, and, when `charset` is not empty,
// "Charset: " with it, naming the description's encoding.  Other requests
// get the plain error reply.
ByteString ScriptErrorReply(std::string_view request, std::string_view level, std::string_view description,
                            std::string_view charset = {});

}  // namespace protocol
