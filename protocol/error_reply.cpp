#include "protocol/error_reply.h"

namespace protocol {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ShioriVersion RequestVersion(std::string_view request) {
    std::string_view firstLine = request.substr(0, request.find_first_of("\r\n"));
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

const ByteString &ErrorReplyFor(std::string_view request) {
    return RequestVersion(request) == ShioriVersion::Two ? kErrorReply2 : kErrorReply;
}

ByteString ScriptErrorReply(std::string_view request, std::string_view level, std::string_view description,
                            std::string_view charset) {
    if (RequestVersion(request) != ShioriVersion::Three) return ErrorReplyFor(request);
    ByteString reply = "SHIORI/3.0 500 Internal Server Error\r\n";
    if (!charset.empty()) reply.append("Charset: ").append(charset).append("\r\n");
    reply.append("ErrorLevel: ").append(level).append("\r\nErrorDescription: ");
    reply.append(description);
    reply.append("\r\n\r\n");
    return reply;
}

}  // namespace protocol
