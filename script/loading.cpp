#include "script/loading.h"

#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"
#include "script/interpreter.h"

namespace script {
namespace {

constexpr const char *kScriptFile = "shiori.rb";
// Zero bytes after the text: it always ends in NUL, however short the read.
constexpr std::size_t kTextPadding = 10;

}  // namespace

void LoadScript(const char *baseDirectory, VALUE *instance) {
    const std::string path = std::string(baseDirectory) + kScriptFile;
    platform::HANDLE file = platform::CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead, nullptr, platform::kOpenExisting,
                              platform::kFileAttributeNormal, nullptr);
    if (file == platform::InvalidHandle()) return;
    platform::DWORD size = platform::GetFileSize(file, nullptr);
    std::unique_ptr<char[]> text;
    if (size != platform::kInvalidFileSize)
        text.reset(new (std::nothrow) char[std::size_t{size} + kTextPadding]());
    if (text) {
        platform::DWORD read = 0;
        platform::ReadFile(file, text.get(), size, &read, nullptr);
    }
    platform::CloseHandle(file);
    if (!text) return;

    VALUE program = Qnil;
    VALUE fileName = Qnil;
    if (!rb::Protect(kScriptFile, [&] {
            program = rb::TextString(text.get());
            fileName = rb::TextString(path);
        }))
        return;
    text.reset();
    if (!rb::Protect(kScriptFile, [&] { rb::Evaluate(program, fileName); })) return;
    VALUE made = Qfalse;
    if (!rb::Protect("Shiori.new", [&] { made = rb::Evaluate("Shiori.new"); })) return;
    *instance = made;
}

}  // namespace script
