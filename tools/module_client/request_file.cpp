/*
 * Turns loosely written text into request blocks: "a\nb\n\n" becomes "a\r\nb\r\n\r\n".
 * ReadRequestFile reads the whole file, and SplitRequests feeds it line by line to one
 * RequestAssembler, whose buffer is empty exactly when no request is open. Finish() has to follow
 * the last line, or a request without a closing blank line is lost.
 */
#include "module_client/request_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace module_client {

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

std::optional<std::string> RequestAssembler::AddLine(std::string_view line) {
    line = StripLineEnd(line);
    if (!line.empty()) {
        current_.append(line);
        current_.append(kLineEnd);
        return std::nullopt;
    }
    return Finish();
}

std::optional<std::string> RequestAssembler::Finish() {
    if (current_.empty()) return std::nullopt;
    std::string request = std::move(current_);
    // A moved-from string has no guaranteed content; clearing it makes InRequest() false and
    // starts the next request from nothing.
    current_.clear();
    request.append(kLineEnd);
    return request;
}

std::string_view StripLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string> SplitRequests(std::string_view text) {
    std::vector<std::string> requests;
    RequestAssembler assembler;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        if (auto request = assembler.AddLine(text.substr(0, lf))) requests.push_back(std::move(*request));
        // Without a further LF, substr() above took all the remaining text, and removing all of it
        // here ends the loop.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    if (auto request = assembler.Finish()) requests.push_back(std::move(*request));
    return requests;
}

bool ReadFileBytes(const std::string &path, std::string &contents, std::string &reason) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    // Saved at once, because fclose() may change errno before the message is made.
    const int read_errno = errno;
    std::fclose(file);
    if (failed) {
        reason = std::strerror(read_errno);
        return false;
    }
    return true;
}

bool ReadRequestFile(const std::string &path, std::vector<std::string> &requests, std::string &error) {
    std::string contents, reason;
    if (!ReadFileBytes(path, contents, reason)) {
        error = "cannot read request file '" + path + "': " + reason;
        return false;
    }
    requests = SplitRequests(contents);
    return true;
}

}  // namespace module_client
