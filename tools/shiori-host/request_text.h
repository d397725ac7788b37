// Text handling of the host tool: turning typed or stored request text into
// the byte blocks sent to the module, and showing reply bytes readably.
#ifndef SHIORI_HOST_REQUEST_TEXT_H
#define SHIORI_HOST_REQUEST_TEXT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shiori_host {

// Gathers input lines into requests.  Each non-empty line joins the current
// request with a CR LF line end; an empty line closes it with the empty line
// that ends a message.  Empty lines outside a request are ignored, so runs of
// blank lines never yield empty requests.
class RequestAssembler {
public:
    // Takes one input line without its LF; a CR before the LF is dropped.
    // Returns the finished request when this line is the one closing it.
    std::optional<std::string> add_line(std::string_view line);

    // At end of input: returns the request still open, closed, if any.
    std::optional<std::string> finish();

    // True while some lines of a request have been taken but not yet closed.
    bool in_request() const { return !current_.empty(); }

private:
    std::string current_;
};

// Drops one CR at the end of a line (the rest of a CR LF line end).
std::string_view strip_line_end(std::string_view line);

// Splits a whole input text into the requests it holds, as RequestAssembler
// does line by line.  Lines may end in LF or CR LF; the last line needs no
// line end.
std::vector<std::string> split_requests(std::string_view text);

// Renders reply bytes for a terminal: each CR LF becomes a line end, every
// other control byte (NUL, a lone CR or LF, tab, DEL, ...) becomes \xHH, and
// all other bytes, including those of multi-byte characters and backslashes,
// pass unchanged.
std::string readable_reply(std::string_view reply);

}  // namespace shiori_host

#endif
