// The one-line description of a script's failure that goes into the error
// reply, where hosts show it to ghost authors.
#pragma once

#include <optional>
#include <string_view>

#include "bytes/byte_string.h"
#include "script/interpreter.h"

namespace script {

// The longest description, in bytes, before it is cut.
constexpr std::size_t kDescriptionLimit = 300;

// The failure of a call of the script's `method`: how it ended, and the
// answer it gave when it returned something that is not a String.  The
// exception's class and message and the script's file and line, on one line
// without CR or LF, cut to kDescriptionLimit bytes, in the request's Charset
// when it names one that can encode it, in UTF-8 otherwise.
// `answer` is empty when the call gave none.
ByteString DescribeFailure(const char *method, const rb::Outcome &outcome, std::optional<rb::VALUE> answer,
                           std::string_view request);

}  // namespace script
