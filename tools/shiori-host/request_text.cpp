#include "request_text.h"

namespace shiori_host {

std::string readable_reply(std::string_view reply) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(reply.size());
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const auto byte = static_cast<unsigned char>(reply[i]);
        if (byte == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') {
            shown.push_back('\n');
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            shown.append("\\x");
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 0x0F]);
        } else {
            shown.push_back(static_cast<char>(byte));
        }
    }
    return shown;
}

}  // namespace shiori_host
