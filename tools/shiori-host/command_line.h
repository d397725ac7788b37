// Command-line parsing of the host tool.
#ifndef SHIORI_HOST_COMMAND_LINE_H
#define SHIORI_HOST_COMMAND_LINE_H

#include <string>
#include <vector>

namespace shiori_host {

// The name standing for standard input among the request files.
inline constexpr const char *kStandardInput = "-";

struct Options {
    std::string module_path;                 // empty: the module beside the executable
    std::string ghost_dir;                   // as given
    std::vector<std::string> request_files;  // in sending order; "-" is standard input
    bool interactive = false;                // then read typed requests after the files
    bool raw = false;                        // write reply bytes unchanged
    bool decode = false;                     // show replies in the terminal's encoding by their Charset
    bool copy = false;                       // run against a fresh copy of the ghost directory
    bool help = false;                       // show the help and do nothing else
    std::string record_file;                 // non-empty: write a transcript of the session here
    std::string expect_file;                 // non-empty: replay this transcript and compare replies
    std::vector<std::string> ignored_headers;  // left out of the --expect comparison
    std::string clock;                       // non-empty: the time the kit's ShioriKit.now answers
    std::string seed;                        // non-empty: the seed of the ghost's random numbers
};

struct CommandLine {
    Options options;
    std::string error;  // non-empty: a usage error, one line, no program-name prefix
};

// Parses the arguments that follow the program name.  With no request file
// and no --interactive, standard input is the one request file; with
// --expect the transcript's requests are the only ones.
CommandLine parse_command_line(const std::vector<std::string> &args);

// The text shown by --help.
extern const char *const kHelpText;

}  // namespace shiori_host

#endif
