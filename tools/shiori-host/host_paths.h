// Paths the host tool works out: the base directory handed to load() and
// the module file to open when none is named.
#ifndef SHIORI_HOST_HOST_PATHS_H
#define SHIORI_HOST_HOST_PATHS_H

#include <string>
#include <string_view>

namespace shiori_host {

// The module file opened when no --module is given.
inline constexpr std::string_view kDefaultModuleName = "shiori-ruby.so";

// The base directory in the form a host passes to load(): absolute (a
// relative dir is taken from cwd, which must be absolute), without "."
// segments or repeated slashes, and ending in "/", because the module forms
// its paths by appending file names to it.
std::string ghost_base_directory(std::string_view dir, std::string_view cwd);

// The default module file: kDefaultModuleName in the directory of the
// executable at exe_path.
std::string module_beside(std::string_view exe_path);

}  // namespace shiori_host

#endif
