#include "protocol/error_reply.h"

#include <cstring>

namespace protocol {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the first line ends: at its CR or LF, whichever comes first.  Two
// memchr calls, the second only as far as the CR: a request of many
// megabytes with no line break is read at memory speed, where a search for
// either character byte by byte took milliseconds a megabyte.
std::size_t FirstLineEnd(std::string_view text) {
    if (text.empty()) return 0;
    const void *cr = std::memchr(text.data(), '\r', text.size());
    const std::size_t crAt = cr != nullptr ? static_cast<std::size_t>(static_cast<const char *>(cr) - text.data())
                                           : text.size();
    const void *lf = std::memchr(text.data(), '\n', crAt);
    return lf != nullptr ? static_cast<std::size_t>(static_cast<const char *>(lf) - text.data()) : crAt;
}

}  // namespace

ShioriVersion RequestVersion(std::string_view request) {
    std::string_view firstLine = request.substr(0, FirstLineEnd(request));
    constexpr std::string_view kProtocol = "SHIORI/";
    for (std::size_t at = firstLine.find(kProtocol); at != std::string_view::npos;
         at = firstLine.find(kProtocol, at + 1)) {
        std::string_view version = firstLine.substr(at + kProtocol.size());
        if (version.size() < 3 || !IsDigit(version[0]) || version[1] != '.' || !IsDigit(version[2])) continue;
        if (version[0] == '2') return ShioriVersion::Two;
        if (version[0] == '3') return ShioriVersion::Three;
    }
    return ShioriVersion::None;
}

std::string_view ErrorReplyFor(std::string_view request) {
    return RequestVersion(request) == ShioriVersion::Two ? kErrorReply2 : kErrorReply;
}

ByteString ScriptErrorReply(std::string_view request, std::string_view level, std::string_view description,
                            std::string_view charset) {
    if (RequestVersion(request) != ShioriVersion::Three) return ByteString(ErrorReplyFor(request));
    ByteString reply = "SHIORI/3.0 500 Internal Server Error\r\n";
    if (!charset.empty()) reply.append("Charset: ").append(charset).append("\r\n");
    reply.append("ErrorLevel: ").append(level).append("\r\nErrorDescription: ");
    reply.append(description);
    reply.append("\r\n\r\n");
    return reply;
}

}  // namespace protocol
