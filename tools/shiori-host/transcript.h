// Transcripts: what a session sent and what it got back, written so that a
// later run can be checked against it.
//
// A transcript is a text file.  After a few comment lines ("#") it holds,
// for every request, a line ">>> request N: LABEL", the request's bytes, a
// line "<<< reply N" and the reply's bytes (or one line "<<< no reply block"
// when the module returned a null block), and it ends with a line "=== end".
// The text after the marker words is for the reader and is not read back.
//
// Bytes are written line by line: every CR LF is a line end of the file; a
// last line without CR LF ends in a backslash.  Inside a line, every byte
// below 0x20 and DEL is written \xHH, and so are a backslash that comes
// before an "x" or ends the line, a space that ends the line (editors strip
// those), and the first byte of a line that would read as a marker (">>>",
// "<<<", "==="). Every other byte, backslashes and multi-byte text included,
// is written as it is, so replies stay readable and the file round-trips.
#ifndef SHIORI_HOST_TRANSCRIPT_H
#define SHIORI_HOST_TRANSCRIPT_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace shiori_host {

// One request and what came back for it.
struct Exchange {
    std::string request;
    bool has_reply = true;  // false: the module returned a null block
    std::string reply;
};

// The bytes of a request or reply as transcript lines, each ending in LF.
std::string encode_bytes(std::string_view bytes);

// The inverse of encode_bytes for one transcript line (without its LF):
// appends the bytes it stands for to out.  Returns false for a line that
// ends in a backslash (no CR LF after it) so that the caller can check that
// it is the last line; the bytes are appended either way.
bool decode_line(std::string_view line, std::string &out);

// The whole transcript of these exchanges, comments included.
std::string write_transcript(const std::vector<Exchange> &exchanges);

// Writes a transcript to a file as a session goes on, so that what was
// recorded so far is on disk even if the session stops early.
class TranscriptWriter {
public:
    // Creates or truncates path; on failure returns false with a reason.
    bool open(const std::string &path, std::string &error);
    void add(const Exchange &exchange);
    // Writes the end line and closes; false with a reason if writing failed.
    bool finish(std::string &error);
    ~TranscriptWriter();

private:
    std::FILE *file_ = nullptr;
    std::string path_;
    int count_ = 0;
};

// Reads a transcript's text.  On failure sets error to a reason naming the
// line ("line 12: ...") and returns false.
bool read_transcript(std::string_view text, std::vector<Exchange> &exchanges, std::string &error);

// What a reader calls a request: "ID: value" when it has an ID header,
// else its first line (the version handshake has none).
std::string request_label(std::string_view request);

// The lines that differ between a recorded reply and the reply received,
// as "- recorded line" and "+ received line" in reply order, leaving out
// header lines whose name is in ignored_headers (compared without regard to
// case).  Empty when the two agree.
std::vector<std::string> reply_differences(const Exchange &recorded, const Exchange &received,
                                           const std::vector<std::string> &ignored_headers);

}  // namespace shiori_host

#endif
