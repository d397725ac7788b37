#include "host/base_directory.h"

#include "platform/platform.h"

namespace host {

protocol::ByteString g_baseDirectory;

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The last character, not the last byte: in a double-byte ANSI code page
// the trail byte of a character may be a backslash.
bool EndsInSeparator(std::string_view directory) {
    const std::string_view last = directory.substr(platform::LastCharacterStart(directory));
    return last == "/" || last == std::string_view(&kSeparator, 1);
}

}  // namespace

protocol::ByteString WithTrailingSeparator(std::string_view directory) {
    // Some hosts count the NUL that ends the name: the name is the bytes
    // before it, and a separator added after it would be cut off again
    // wherever the name is used as text, putting files beside the directory.
    directory = directory.substr(0, directory.find('\0'));
    protocol::ByteString result(directory);
    if (!result.empty() && !EndsInSeparator(directory)) result += kSeparator;
    return result;
}

bool NamesDirectory(std::string_view bytes) { return !bytes.empty() && bytes.front() != '\0'; }

}  // namespace host
