// The one-line description of a script's failure that goes into the error
// reply, where hosts show it to ghost authors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/byte_string.h"
#include "script/interpreter.h"

namespace script {

// The longest description, in bytes, before it is cut.
constexpr std::size_t kDescriptionLimit = 300;

// A description ready for the reply: one line without CR or LF, at most
// kDescriptionLimit bytes, in the request's Charset when that names one
// that can encode it (Shift_JIS read as Windows hosts mean it, code page
// 932), in UTF-8 otherwise.  `charset` names the encoding for the reply's
// Charset header, and is empty when the text is plain ASCII.
struct Description {
    protocol::ByteString text;
    std::string charset;
};

// The failure of a call of the script's `method`: how it ended, and the
// answer it gave when it returned something that is not a String.  The
// place first (the script's file, relative to the ghost's folder, and
// line), so that a cut never drops it, then the exception's class and
// message: "shiori.rb:91: Encoding::CompatibilityError: ...".
// `answer` is empty when the call gave none.
Description DescribeFailure(const char *method, const rb::Outcome &outcome, std::optional<rb::VALUE> answer,
                            std::string_view request);

// Why a set-up made no instance, in UTF-8, for the replies of that session:
// the failure of the step `what` ("shiori.rb", "Shiori.new"), with its place
// first as above; names are relative to the base directory.
std::string DescribeSetUpFailure(const char *what, const rb::Outcome &outcome, const char *baseDirectory);

// Text from the module itself (which may hold a folder's name in the file
// system's encoding) as UTF-8, as the interpreter best reads it; unchanged
// when no interpreter runs.
std::string AsUtf8(std::string_view text);

// A description in UTF-8 made ready for the reply to `request`.  Without an
// interpreter it is only cut and labelled.
Description EncodeDescription(std::string_view utf8, std::string_view request);

}  // namespace script
