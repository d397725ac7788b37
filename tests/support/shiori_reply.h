// A strict reader of SHIORI replies, as a host's parser reads them: a status
// line "SHIORI/x.y CODE Reason", then "Name: value" header lines, each ended
// by CR LF, then the empty line that closes the message.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ParsedReply {
    std::string protocol;  // "SHIORI/3.0"
    int code = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // whatever follows the empty line

    std::optional<std::string> Header(const std::string &name) const {
        for (const auto &[n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
};

// Nothing when the reply breaks any rule; `error` then says which.
inline std::optional<ParsedReply> ParseReply(const std::string &reply, std::string *error = nullptr) {
    auto fail = [&](const std::string &why) -> std::optional<ParsedReply> {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    ParsedReply parsed;
    std::size_t at = 0;
    auto nextLine = [&](std::string &line) {
        std::size_t end = reply.find("\r\n", at);
        if (end == std::string::npos) return false;
        line = reply.substr(at, end - at);
        at = end + 2;
        return true;
    };
    std::string line;
    if (!nextLine(line)) return fail("no status line ended by CR LF");
    static const std::regex status("^(SHIORI/[0-9]\\.[0-9]) ([0-9]{3}) ([^\\r\\n]+)$");
    std::smatch m;
    if (!std::regex_match(line, m, status)) return fail("invalid status line: " + line);
    parsed.protocol = m[1];
    parsed.code = std::stoi(m[2]);
    parsed.reason = m[3];
    static const std::regex header("^([A-Za-z0-9_.-]+): ([^\\r\\n]*)$");
    for (;;) {
        if (!nextLine(line)) return fail("no empty line closes the message");
        if (line.empty()) break;
        if (line.find_first_of("\r\n") != std::string::npos || !std::regex_match(line, m, header))
            return fail("invalid header line: " + line);
        parsed.headers.emplace_back(m[1], m[2]);
    }
    parsed.body = reply.substr(at);
    return parsed;
}

}  // namespace testing_support
