// What the host tool asks of the operating system, one file per platform
// (system_posix.cpp, system_windows.cpp): the program's own file, the ghost
// directory and the form its base directory takes, and standard streams
// that carry bytes unchanged.
#ifndef SHIORI_HOST_SYSTEM_H
#define SHIORI_HOST_SYSTEM_H

#include <string>

namespace shiori_host::system {

// The path of this program's executable, or empty when it cannot be found.
std::string own_executable();

// Checks that dir (as given on the command line) names a directory.  On
// failure sets error to "ghost directory 'DIR': <reason>" or "ghost
// directory 'DIR' is not a directory" and returns false.
bool check_ghost_directory(const std::string &dir, std::string &error);

// The base directory handed to load() for dir, in the form the platform's
// hosts pass it: "/home/me/ghost/" on POSIX, "C:\ghosts\ghost\" on Windows.
// On failure sets error and returns false.
bool base_directory(const std::string &dir, std::string &base, std::string &error);

// Standard input and output carry bytes as they are: no CR LF translation
// and no end of input at a Ctrl-Z byte, where the C library would make them
// (Windows).
void use_binary_standard_streams();

}  // namespace shiori_host::system

#endif
