#include "host/base_directory.h"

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

ByteString WithTrailingSeparator(std::string_view directory) {
    ByteString result(directory);
    if (!result.empty() && !EndsInSeparator(directory)) result += kSeparator;
    return result;
}
