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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD size = GetFileSize(file, nullptr);
    std::unique_ptr<char[]> text;
    if (size != INVALID_FILE_SIZE)
        text.reset(new (std::nothrow) char[std::size_t{size} + kTextPadding]());
    if (text) {
        DWORD read = 0;
        ReadFile(file, text.get(), size, &read, nullptr);
    }
    CloseHandle(file);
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
