/*
 * Makes a module's reply fit to show and picks single header values out of a message. The two
 * functions share no state; both only read the view they are given and return a new string, so the
 * result may outlive the message.
 */
#include "request_text.h"

namespace shiori_host {

std::string readable_reply(std::string_view reply) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(reply.size());
    for (std::size_t i = 0; i < reply.size(); ++i) {
        // Unsigned, because a plain char may be negative: 0x83 would then count as below 0x20 and
        // index kHex out of range.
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

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string reply_header(std::string_view message, std::string_view name) {
    // The search starts after the first CR LF, so the opening line is never taken for a header.
    std::size_t at = message.find("\r\n");
    while (at != std::string_view::npos) {
        at += 2;
        std::size_t end = message.find("\r\n", at);
        const std::string_view line = message.substr(at, end == std::string_view::npos ? end : end - at);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        // The first match wins, and the name must touch the colon: "Value : x" does not answer to
        // "Value".
        if (colon != std::string_view::npos && same_name(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            return std::string(value);
        }
        at = end;
    }
    return {};
}

}  // namespace shiori_host
