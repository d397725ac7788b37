// Paths the host tool works out: the base directory handed to load() and
// the module file to open when none is named.
#ifndef SHIORI_HOST_HOST_PATHS_H
#define SHIORI_HOST_HOST_PATHS_H

#include <string>
#include <string_view>

namespace shiori_host {

// The module file opened when no --module is given.
#ifdef _WIN32
inline constexpr std::string_view kDefaultModuleName = "shiori-ruby.dll";
#else
inline constexpr std::string_view kDefaultModuleName = "shiori-ruby.so";
#endif

// The base directory in the form a POSIX host passes to load(): absolute (a
// relative dir is taken from cwd, which must be absolute), without "."
// segments or repeated slashes, and ending in "/", because the module forms
// its paths by appending file names to it.
std::string ghost_base_directory(std::string_view dir, std::string_view cwd);

// The base directory in the form a Windows host passes to load(), from an
// absolute Windows path (as GetFullPathNameW makes it: "C:\ghost",
// "\\server\share\ghost"): backslashes only, without "." segments or
// repeated separators (the two that open a UNC path stay), ending in a
// backslash.  It works on UTF-16, where a backslash is always a separator;
// in the ANSI code page the second byte of a Shift_JIS character can be one.
std::wstring windows_base_directory(std::wstring_view full_path);

// The default module file: kDefaultModuleName in the directory of the
// executable at exe_path.  On Windows a backslash and "/" both separate folders.
std::string module_beside(std::string_view exe_path);

}  // namespace shiori_host

#endif
