#include "script/loading.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"
#include "script/error_description.h"
#include "script/interpreter.h"
#include "script/load_marks.h"

namespace script {
namespace {

constexpr const char *kScriptFile = "shiori.rb";
// Zero bytes after the text: it always ends in NUL, however short the read.
constexpr std::size_t kTextPadding = 10;
// The largest script read: its text becomes one String.
constexpr platform::DWORD kLargestScript = 0x7FFFFFF0u;

// Says on the console why the script was not evaluated.
void ReportUnreadable(const std::string &path, const std::string &why) {
    rb::ReportError("reading shiori.rb", path + ": " + why + "; nothing was evaluated");
}

}  // namespace

void LoadScript(const char *baseDirectory, rb::VALUE *instance, std::string *whyNot) {
    using rb::VALUE;
    const std::string path = std::string(baseDirectory) + kScriptFile;
    platform::HANDLE file = platform::CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead, nullptr, platform::kOpenExisting,
                              platform::kFileAttributeNormal, nullptr);
    if (file == platform::InvalidHandle()) {
        const platform::SystemError error = platform::LastSystemError();
        if (error.notFound) {
            *whyNot = AsUtf8(std::string("no ") + kScriptFile + " in " + baseDirectory);
            return;
        }
        // There is a file, or something in its place, that cannot be read:
        // a folder, or one the host's user may not read.
        const std::string why = "opening it failed: " + error.text;
        ReportUnreadable(path, why);
        *whyNot = AsUtf8(std::string(kScriptFile) + ": " + why + "; nothing was evaluated");
        return;
    }
    // A script evaluated only in part would fail in ways nobody could
    // explain, so anything short of the whole file evaluates nothing.
    platform::DWORD sizeHigh = 0;
    const platform::DWORD size = platform::GetFileSize(file, &sizeHigh);
    std::unique_ptr<char[]> text;
    const std::string why = [&]() -> std::string {
        if (size == platform::kInvalidFileSize && sizeHigh == 0)
            return "its size could not be read: " + platform::LastSystemError().text;
        if (sizeHigh != 0 || size > kLargestScript)
            return "it is too large (" + std::to_string((std::uint64_t{sizeHigh} << 32) + size) + " bytes)";
        text.reset(new (std::nothrow) char[std::size_t{size} + kTextPadding]());
        if (!text) return "no memory for its " + std::to_string(size) + " bytes";
        platform::DWORD read = 0;
        if (!platform::ReadFile(file, text.get(), size, &read, nullptr))
            return "reading it failed after " + std::to_string(read) + " of its " + std::to_string(size) +
                   " bytes: " + platform::LastSystemError().text;
        if (read != size)
            return "only " + std::to_string(read) + " of its " + std::to_string(size) + " bytes could be read";
        return "";
    }();
    platform::CloseHandle(file);
    if (!why.empty()) {
        ReportUnreadable(path, why);
        *whyNot = AsUtf8(std::string(kScriptFile) + ": " + why + "; nothing was evaluated");
        return;
    }

    VALUE program = 0;
    VALUE fileName = 0;
    rb::Outcome outcome = rb::ProtectAndReport(kScriptFile, [&] {
        program = rb::TextString(text.get());
        fileName = rb::PathString(path);
    });
    if (outcome) {
        text.reset();
        outcome = rb::ProtectAndReport(kScriptFile, [&] { rb::Evaluate(program, fileName); });
    }
    if (!outcome) {
        *whyNot = DescribeSetUpFailure(kScriptFile, outcome, baseDirectory);
        return;
    }
    MarkLoadStep("script_evaluated");
    VALUE made = 0;
    outcome = rb::ProtectAndReport("Shiori.new", [&] { made = rb::Evaluate("Shiori.new"); });
    if (!outcome) {
        *whyNot = DescribeSetUpFailure("Shiori.new", outcome, baseDirectory);
        return;
    }
    if (!rb::Test(made)) {
        // Nothing to call: say so, or the ghost fails without a word.
        const char *answered = rb::IsNil(made) ? "nil" : "false";
        rb::ReportError("Shiori.new", std::string("it answered ") + answered + ", not an instance");
        *whyNot = std::string("Shiori.new answered ") + answered + ", not an instance";
        return;
    }
    *instance = made;
}

}  // namespace script
