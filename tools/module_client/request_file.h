// Request files: the text a person writes (or a session log holds) turned
// into the byte blocks a host sends.  Requests are separated by empty lines;
// lines may end in LF or CR LF.  Each request is sent with CR LF line ends
// and closed by the empty line that ends a message.
#ifndef MODULE_CLIENT_REQUEST_FILE_H
#define MODULE_CLIENT_REQUEST_FILE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace module_client {

// Gathers input lines into requests.  Each non-empty line joins the current
// request with a CR LF line end; an empty line closes it with the empty line
// that ends a message.  Empty lines outside a request are ignored, so runs of
// blank lines never yield empty requests.
class RequestAssembler {
public:
    // Takes one input line without its LF; a CR before the LF is dropped.
    // Returns the finished request when this line is the one closing it.
    std::optional<std::string> AddLine(std::string_view line);

    // At end of input: returns the request still open, closed, if any.
    std::optional<std::string> Finish();

    // True while some lines of a request have been taken but not yet closed.
    bool InRequest() const { return !current_.empty(); }

private:
    std::string current_;
};

// Drops one CR at the end of a line (the rest of a CR LF line end).
std::string_view StripLineEnd(std::string_view line);

// Splits a whole input text into the requests it holds, as RequestAssembler
// does line by line.  The last line needs no line end.
std::vector<std::string> SplitRequests(std::string_view text);

// Reads a whole file as bytes.  On failure sets reason to the system's
// message ("No such file or directory") and returns false.
bool ReadFileBytes(const std::string &path, std::string &contents, std::string &reason);

// Reads a request file and splits it.  On failure sets error to
// "cannot read request file 'PATH': <reason>" and returns false.
bool ReadRequestFile(const std::string &path, std::vector<std::string> &requests, std::string &error);

}  // namespace module_client

#endif
