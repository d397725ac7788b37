// Showing reply bytes readably on a terminal.  Request files are read by
// module_client (module_client/request_file.h).
#ifndef SHIORI_HOST_REQUEST_TEXT_H
#define SHIORI_HOST_REQUEST_TEXT_H

#include <string>
#include <string_view>

namespace shiori_host {

// Renders reply bytes for a terminal: each CR LF becomes a line end, every
// other control byte (NUL, a lone CR or LF, tab, DEL, ...) becomes \xHH, and
// all other bytes, including those of multi-byte characters and backslashes,
// pass unchanged.
std::string readable_reply(std::string_view reply);

// The value of the header `name` (any case) of a message, before its empty
// line, without the spaces around it; empty when it has none.
std::string reply_header(std::string_view message, std::string_view name);

}  // namespace shiori_host

#endif
