/*
 * Turns recorded exchanges into transcript text, reads that text back, and compares a recorded
 * reply with a new one. Writing runs from encode_exchange through encode_bytes and encoded_lines
 * to encode_line, both for write_transcript and for the file writer, so the two lay out exchanges
 * alike. Reading runs through read_transcript, which finds the markers and hands other message
 * lines to decode_line. The comparison works on encoded lines too, so differences are printable as
 * they stand. The writer needs open, then add for each exchange, then finish, which alone writes
 * the end line.
 */
#include "transcript.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace shiori_host {

namespace {

// read_transcript matches these as prefixes, and none is a prefix of another, so the order of its
// tests does not matter. Their first three characters are what encode_line looks for: a marker
// that starts differently needs a change there too.
constexpr std::string_view kRequestMarker = ">>> request";
constexpr std::string_view kReplyMarker = "<<< reply";
constexpr std::string_view kNoReplyMarker = "<<< no reply block";
constexpr std::string_view kEndMarker = "=== end";

constexpr const char kComments[] =
    "# shiori-host transcript: every request sent and the reply it got, byte for byte.\n"
    "# Each line end stands for CR LF; a last line without CR LF ends in a backslash.\n"
    "# \\xHH is a byte that is not printable, a backslash before \"x\" or at a line's\n"
    "# end, or a space at a line's end.  Check a build against it with\n"
    "#   shiori-host --expect THIS_FILE GHOST_DIR\n";

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of text, so a text shorter than the prefix compares unequal and is
    // not read out of range.
    return text.substr(0, prefix.size()) == prefix;
}

void append_escaped(std::string &out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append("\\x");
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// One line of bytes (no CR LF in it) in transcript form, without line end.
std::string encode_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    // Without this, a message line such as ">>> request" would be taken for a marker on reading.
    // Escaping the first byte is enough: it becomes "\x3E>> request".
    const bool looks_like_marker = starts_with(line, ">>>") || starts_with(line, "<<<") || starts_with(line, "===");
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for below
        // 0x20, so multi-byte text would come out escaped.
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // The test of last comes before line[i + 1], which keeps the read inside the line. "a\b"
        // stays as it is, while "a\x" becomes "a\x5Cx", since decode_line could otherwise take the
        // backslash for the start of an escape.
        if (byte < 0x20 || byte == 0x7F || (i == 0 && looks_like_marker) ||
            (byte == '\\' && (last || line[i + 1] == 'x')) || (byte == ' ' && last)) {
            append_escaped(out, byte);
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

// The bytes split at each CR LF, each piece in transcript form; a last piece
// without CR LF after it gets its closing backslash.
std::vector<std::string> encoded_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    // No bytes give no lines, "a" CR LF gives the one line "a", and "a" CR LF "b" gives "a" and
    // "b\".
    while (!bytes.empty()) {
        const std::size_t end = bytes.find("\r\n");
        if (end == std::string_view::npos) {
            // The added backslash cannot be mixed up with one from the bytes, because encode_line
            // has escaped a backslash at the end: the bytes "a\" become "a\x5C\".
            lines.push_back(encode_line(bytes) + "\\");
            break;
        }
        lines.push_back(encode_line(bytes.substr(0, end)));
        bytes.remove_prefix(end + 2);
    }
    return lines;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string encode_exchange(int number, const Exchange &exchange) {
    // The label goes through encode_line because it comes from the request's bytes: a lone LF in
    // it would otherwise break the marker line in two.
    std::string out = std::string(kRequestMarker) + " " + std::to_string(number) + ": " +
                      encode_line(request_label(exchange.request)) + "\n";
    out += encode_bytes(exchange.request);
    if (exchange.has_reply) {
        out += std::string(kReplyMarker) + " " + std::to_string(number) + "\n";
        out += encode_bytes(exchange.reply);
    } else {
        out += std::string(kNoReplyMarker) + " " + std::to_string(number) + "\n";
    }
    return out;
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The reply's lines as compared: its transcript lines without the header
// lines that are left out.  Headers are the lines after the status line up
// to the first empty line.
std::vector<std::string> compared_lines(const Exchange &exchange, const std::vector<std::string> &ignored) {
    if (!exchange.has_reply) return {"(no reply block)"};
    std::vector<std::string> lines = encoded_lines(exchange.reply);
    std::vector<std::string> kept;
    bool in_headers = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) in_headers = false;
        if (in_headers && i > 0) {
            const std::size_t colon = lines[i].find(':');
            if (colon != std::string::npos) {
                const std::string name = lowercase(lines[i].substr(0, colon));
                if (std::any_of(ignored.begin(), ignored.end(),
                                [&](const std::string &n) { return lowercase(n) == name; }))
                    continue;
            }
        }
        kept.push_back(std::move(lines[i]));
    }
    return kept;
}

}  // namespace

std::string encode_bytes(std::string_view bytes) {
    std::string out;
    for (const std::string &line : encoded_lines(bytes)) {
        out += line;
        out.push_back('\n');
    }
    return out;
}

bool decode_line(std::string_view line, std::string &out) {
    bool line_end = true;
    if (!line.empty() && line.back() == '\\') {
        // The closing backslash goes first, so that the loop sees only escapes and plain bytes.
        line.remove_suffix(1);
        line_end = false;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        // An escape needs four characters within the line. Anything short of that, or with a digit
        // that is not hexadecimal, is copied unchanged and is no error. "\x0D" gives 0 * 16 + 13,
        // a CR.
        if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
            const int high = hex_value(line[i + 2]), low = hex_value(line[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(line[i]);
    }
    if (line_end) out.append("\r\n");
    return line_end;
}

std::string write_transcript(const std::vector<Exchange> &exchanges) {
    std::string out = kComments;
    for (std::size_t i = 0; i < exchanges.size(); ++i) out += encode_exchange(static_cast<int>(i + 1), exchanges[i]);
    out += std::string(kEndMarker) + "\n";
    return out;
}

bool TranscriptWriter::open(const std::string &path, std::string &error) {
    // Binary mode keeps each LF as written; text mode on Windows would turn it into CR LF.
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write transcript '" + path + "': " + std::strerror(errno);
        return false;
    }
    path_ = path;
    std::fputs(kComments, file_);
    return true;
}

void TranscriptWriter::add(const Exchange &exchange) {
    if (file_ == nullptr) return;
    // Counting before use numbers the exchanges from 1, as write_transcript does. A call without
    // an open file does nothing and does not count.
    const std::string text = encode_exchange(++count_, exchange);
    std::fwrite(text.data(), 1, text.size(), file_);
    // Hands the exchange to the system at once, so it does not sit in the process's buffer if the
    // session dies. Write errors are not looked at here: the stream keeps its error flag, and
    // finish tests it.
    std::fflush(file_);
}

bool TranscriptWriter::finish(std::string &error) {
    if (file_ == nullptr) return true;
    std::fprintf(file_, "%.*s\n", static_cast<int>(kEndMarker.size()), kEndMarker.data());
    const bool failed = std::ferror(file_) != 0;
    // Saved before fclose, which can change errno. fclose can itself fail, as it flushes what is
    // still buffered, so both results count.
    const int write_errno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed || !closed) {
        error = "cannot write transcript '" + path_ + "': " + std::strerror(failed ? write_errno : errno);
        return false;
    }
    return true;
}

TranscriptWriter::~TranscriptWriter() {
    // Reached with an open file only when finish was not called. No end line is written then, so
    // read_transcript reports such a file as cut short.
    if (file_ != nullptr) std::fclose(file_);
}

bool read_transcript(std::string_view text, std::vector<Exchange> &exchanges, std::string &error) {
    enum class Part { Comments, Request, Reply, NoReply } part = Part::Comments;
    bool ended = false, unfinished_line = false;
    int number = 0;
    // Returns false so that callers can write "return fail(...)". Exchanges read before the
    // failure stay in the vector.
    auto fail = [&](const std::string &reason) {
        error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (!text.empty() && !ended) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        ++number;
        // A CR of the file's own line ends (a CR in the bytes is \x0D).
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const bool request_marker = starts_with(line, kRequestMarker);
        const bool reply_marker = starts_with(line, kReplyMarker);
        const bool no_reply_marker = starts_with(line, kNoReplyMarker);
        const bool end_marker = starts_with(line, kEndMarker);
        if (request_marker || reply_marker || no_reply_marker || end_marker) {
            // A request must be followed by a reply marker or a no-reply marker before the next
            // request or the end. With no request at all, the end marker is accepted and gives an
            // empty transcript.
            if (part == Part::Request && !reply_marker && !no_reply_marker)
                return fail("request " + std::to_string(exchanges.size()) + " has no reply");
            if (part != Part::Request && (reply_marker || no_reply_marker))
                return fail("a reply without a request before it");
            unfinished_line = false;
            if (request_marker) {
                exchanges.emplace_back();
                part = Part::Request;
            } else if (reply_marker) {
                part = Part::Reply;
            } else if (no_reply_marker) {
                exchanges.back().has_reply = false;
                part = Part::NoReply;
            } else {
                // Ends the loop, so text after the end marker is not looked at.
                ended = true;
            }
            continue;
        }
        switch (part) {
        case Part::Comments:
            if (!line.empty() && line.front() != '#') return fail("text before the first request");
            break;
        case Part::NoReply:
            return fail("bytes after \"no reply block\"");
        case Part::Request:
        case Part::Reply:
            if (unfinished_line) return fail("a line after the last line of a message (the one ending in a backslash)");
            std::string &bytes = part == Part::Request ? exchanges.back().request : exchanges.back().reply;
            // "OK\" adds "OK" without CR LF and sets the flag; the next line must then be a
            // marker, which clears it.
            unfinished_line = !decode_line(line, bytes);
            break;
        }
    }
    if (!ended) {
        // Names the line after the last one, where the end marker was expected.
        ++number;
        return fail("the transcript ends without \"=== end\": it is cut short");
    }
    return true;
}

std::string request_label(std::string_view request) {
    std::size_t at = 0;
    while (at < request.size()) {
        std::size_t end = request.find("\r\n", at);
        if (end == std::string_view::npos) end = request.size();
        const std::string_view line = request.substr(at, end - at);
        // The first line is not a header, hence at > 0. The name is matched with its case, and the
        // search stops at the empty line, so an "ID:" in the body is not used.
        if (at > 0 && starts_with(line, "ID:")) {
            std::string_view value = line.substr(3);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return "ID: " + std::string(value);
        }
        if (line.empty() && at > 0) break;
        at = end + 2;
    }
    return std::string(request.substr(0, request.find("\r\n")));
}

std::vector<std::string> reply_differences(const Exchange &recorded, const Exchange &received,
                                           const std::vector<std::string> &ignored_headers) {
    const std::vector<std::string> a = compared_lines(recorded, ignored_headers);
    const std::vector<std::string> b = compared_lines(received, ignored_headers);
    if (a == b) return {};

    // Lines in common at both ends need no search.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // Leaving head out of the limits keeps a line from counting at both ends. For "x" against "x",
    // "x", head is 1 and tail stays 0, so one "+ x" is reported.
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;

    std::vector<std::string> out;
    // The table needs about n * m cells, so this bounds memory and time: 2000 by 2000 lines are
    // still aligned, 2001 by 2000 are not.
    if (n * m > 4'000'000) {  // too large to align: every line between counts
        for (std::size_t i = 0; i < n; ++i) out.push_back("- " + a[head + i]);
        for (std::size_t j = 0; j < m; ++j) out.push_back("+ " + b[head + j]);
        return out;
    }
    // The longest common subsequence of the middle parts, from the back.
    std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
    // common[i][j] is the length of the longest common subsequence from a[head + i] and b[head +
    // j] on. Each cell needs its neighbours below and to the right, so filling starts at the back;
    // the extra row and column of zeros stand for an exhausted side.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = a[head + i] == b[head + j] ? common[i + 1][j + 1] + 1
                                                      : std::max(common[i + 1][j], common[i][j + 1]);
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            ++i, ++j;
        } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
            out.push_back("- " + a[head + i++]);
        } else {
            out.push_back("+ " + b[head + j++]);
        }
    }
    return out;
}

}  // namespace shiori_host
