/*
 * Turns a failed script call, or a failure text, into text for a reply, labelled with its charset
 * where the caller needs one. A Ruby object evaluated from embedded source does the formatting;
 * the functions here pack their arguments as Ruby values, call it through one protected helper and
 * copy the answer into C++ strings. When that yields nothing usable, each public function falls
 * back to text it can build or already has.
 */
#include "script/error_description.h"

#include <array>
#include <string>

#include "script/embedded_ruby.h"

namespace script {
namespace {

// Stays 0 until an evaluation succeeds, so a failed one is tried again at the next call.
rb::VALUE g_describer = 0;

const char *KindName(rb::Exit exit) {
    switch (exit) {
    case rb::Exit::Throw: return "";  // UncaughtThrowError names itself
    case rb::Exit::Jump: return "a break or return out of its block";
    case rb::Exit::Fatal: return "the interpreter's fatal error";
    case rb::Exit::CppException: return "the module failed while calling it";
    case rb::Exit::OutOfMemory: return "the module ran out of memory";
    default: return "";
    }
}

// Calls the describer's `method` under protection, making it first; the
// String it answers, or nothing when there is no interpreter or it failed.
template <class MakeArgs>
std::optional<protocol::ByteString> CallDescriber(const char *what, const char *method, MakeArgs &&makeArgs) {
    if (!rb::StartedHere()) return std::nullopt;
    std::optional<protocol::ByteString> result;
    rb::ProtectAndReport(what, [&] {
        if (!rb::Test(g_describer)) {
            g_describer = rb::Evaluate(kDescriber);
            // Registers the variable itself with the collector, which would otherwise not see a
            // reference held only in a C++ global.
            rb::KeepAlive(&g_describer);
        }
        // Built inside the protected body because making Ruby values can raise too. The array
        // stays on the stack during the call, where the collector finds its values.
        auto args = makeArgs();
        rb::VALUE text = rb::Call(g_describer, method, static_cast<int>(args.size()), args.data());
        if (!rb::IsString(text)) return;
        const std::string_view bytes = rb::BytesOf(text);
        // Copied here, since the view points into the Ruby String's own memory. As the last step,
        // it leaves the result empty if anything before it raised.
        result.emplace(bytes.data(), bytes.size());
    });
    return result;
}

rb::VALUE BytesValue(std::string_view bytes) {
    return rb::Api().rb_str_new(bytes.data(), static_cast<long>(bytes.size()));
}

// Splits the describer's "CHARSET\nTEXT".
Description Split(const protocol::ByteString &labelled) {
    // Only the first newline separates: "UTF-8\nabc" gives end = 5, charset "UTF-8" and text
    // "abc", while "\nabc" gives an empty charset.
    const std::size_t end = labelled.find('\n');
    if (end == protocol::ByteString::npos) return {labelled, ""};
    return {labelled.substr(end + 1), labelled.substr(0, end)};
}

bool PlainAscii(std::string_view text) {
    // The bytes are read as unsigned, since a signed char never reaches 0x80.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

Description DescribeFailure(const char *method, const rb::Outcome &outcome, std::optional<rb::VALUE> answer,
                            std::string_view request) {
    using rb::VALUE;
    const bool haveError = rb::Test(outcome.error);
    // Charset is a header: the body, if any, is never needed.
    const std::string_view headers = request.substr(0, request.find("\r\n\r\n"));
    auto labelled = CallDescriber(method, "describe", [&] {
        return std::array<VALUE, 6>{rb::TextString(method), rb::TextString(KindName(outcome.exit)),
                                    haveError ? outcome.error : rb::Nil(), answer ? *answer : rb::Nil(),
                                    BytesValue(headers), rb::Integer(static_cast<long>(kDescriptionLimit))};
    });
    if (!labelled || labelled->find('\n') == protocol::ByteString::npos) return {std::string(method) + " failed", ""};
    Description description = Split(*labelled);
    if (description.text.empty()) description = {std::string(method) + " failed", ""};
    return description;
}

std::string DescribeSetUpFailure(const char *what, const rb::Outcome &outcome, const char *baseDirectory) {
    using rb::VALUE;
    auto text = CallDescriber(what, "set_up_failure", [&] {
        return std::array<VALUE, 4>{rb::TextString(what), rb::TextString(KindName(outcome.exit)),
                                    rb::Test(outcome.error) ? outcome.error : rb::Nil(),
                                    rb::PathString(baseDirectory)};
    });
    // This answer carries no charset line, so it is used whole.
    return text && !text->empty() ? *text : std::string(what) + " failed";
}

std::string AsUtf8(std::string_view text) {
    auto utf8 = CallDescriber("describing a failure", "utf8", [&] { return std::array<rb::VALUE, 1>{BytesValue(text)}; });
    return utf8 ? *utf8 : std::string(text);
}

Description EncodeDescription(std::string_view utf8, std::string_view request) {
    // Without a blank line find gives npos, and substr then keeps the whole request.
    const std::string_view headers = request.substr(0, request.find("\r\n\r\n"));
    auto labelled = CallDescriber("describing a failure", "encode", [&] {
        return std::array<rb::VALUE, 3>{BytesValue(utf8), BytesValue(headers),
                                        rb::Integer(static_cast<long>(kDescriptionLimit))};
    });
    if (labelled && labelled->find('\n') != protocol::ByteString::npos) return Split(*labelled);
    // No interpreter: the module's own line, cut at a character's start.
    std::string text(utf8.substr(0, kDescriptionLimit));
    if (text.size() < utf8.size()) {
        // Leaves room for the three dots: 297 + 3 = 300 bytes.
        text.resize(kDescriptionLimit - 3);
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // With the continuation bytes gone, a lead byte left at the end has lost its character, so
        // it goes too: a tail of E3 81 loses 81, then E3.
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
        text += "...";
    }
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return {text, PlainAscii(text) ? "" : "UTF-8"};
}

}  // namespace script
