#include "request_text.h"

namespace shiori_host {

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

std::optional<std::string> RequestAssembler::add_line(std::string_view line) {
    line = strip_line_end(line);
    if (!line.empty()) {
        current_.append(line);
        current_.append(kLineEnd);
        return std::nullopt;
    }
    return finish();
}

std::optional<std::string> RequestAssembler::finish() {
    if (current_.empty()) return std::nullopt;
    std::string request = std::move(current_);
    current_.clear();
    request.append(kLineEnd);
    return request;
}

std::string_view strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string> split_requests(std::string_view text) {
    std::vector<std::string> requests;
    RequestAssembler assembler;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view line = text.substr(0, lf);
        if (auto request = assembler.add_line(line)) requests.push_back(std::move(*request));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    if (auto request = assembler.finish()) requests.push_back(std::move(*request));
    return requests;
}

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
