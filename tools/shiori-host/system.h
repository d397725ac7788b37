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

// Copies the ghost directory `dir` (all but its ruby_console.txt) into a new
// folder of the system's temporary directory, and sets `copy` to that
// folder.  On failure sets error, removes what was made and returns false.
bool copy_ghost_directory(const std::string &dir, std::string &copy, std::string &error);

// Removes a folder made by copy_ghost_directory, with all it holds.
void remove_directory(const std::string &dir);

// Sees that `dir` is removed however the tool ends: a signal, a closed
// output, a crash.  On POSIX a small watcher process, started now (before
// the module, while this process has one thread), removes it once this
// process is gone, unless keep_directory() was called; on Windows a
// console's Ctrl-C or close removes it.  The tool's ordinary end removes
// it itself.
void remove_directory_at_any_end(const std::string &dir);

// The folder that remove_directory_at_any_end watches is kept after all.
void keep_directory();

// Writes to a closed output (a reader such as `head` that has gone) fail
// instead of ending the tool, so that it can end its session and clean up.
void survive_closed_output();

// Sets a variable of this process's environment, which the module's
// interpreter reads.
void set_environment(const std::string &name, const std::string &value);

// The bytes of a reply, read in the encoding its Charset names (Shift_JIS
// as code page 932, as Windows hosts mean it), as text in the terminal's
// encoding; a character the terminal cannot show becomes "?".  False when
// either encoding is unknown.
bool decode_for_terminal(const std::string &bytes, const std::string &charset, std::string &text);

// Standard input and output carry bytes as they are: no CR LF translation
// and no end of input at a Ctrl-Z byte, where the C library would make them
// (Windows).
void use_binary_standard_streams();

}  // namespace shiori_host::system

#endif
