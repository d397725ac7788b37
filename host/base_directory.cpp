#include "host/base_directory.h"

namespace host {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool EndsInSeparator(std::string_view directory) {
    char last = directory.back();
    return last == '/' || last == kSeparator;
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

}  // namespace host
