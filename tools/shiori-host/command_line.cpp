#include "command_line.h"

#include <string_view>

namespace shiori_host {

const char *const kHelpText =
    "Usage: shiori-host [options] GHOST_DIR [REQUEST_FILE ...]\n"
    "\n"
    "Loads a SHIORI module as a host application does, starts it on GHOST_DIR,\n"
    "sends it the requests read from each REQUEST_FILE in turn (\"-\", or no file\n"
    "at all, reads standard input), prints each reply as it comes back, and\n"
    "unloads the module at the end.\n"
    "\n"
    "Requests are separated by one or more empty lines; input lines may end in\n"
    "LF or CR LF.  Each request is sent with CR LF line ends and closed by an\n"
    "empty line.  The last request needs no blank line after it.\n"
    "GHOST_DIR is handed to the module as an absolute path ending in \"/\".\n"
    "\n"
    "Options:\n"
    "  -m, --module PATH  module file to load (default: shiori-ruby.so in the\n"
    "                     directory of this program)\n"
    "  -i, --interactive  after the request files, read requests typed on\n"
    "                     standard input: a prompt goes to standard error, an\n"
    "                     empty line sends the request, and end of input or a\n"
    "                     line \"quit\" at the start of a request ends the session\n"
    "  -r, --raw          write reply bytes exactly as received\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Output: standard output carries the replies only, flushed one by one.  By\n"
    "default a reply is shown readably: each CR LF as a line end, any other\n"
    "control byte or NUL as \\xHH (a backslash itself is shown unchanged), and a\n"
    "line end is added after a reply that does not end in one.  With --raw the\n"
    "bytes are written unchanged.  Standard error gets the module path, the\n"
    "load and unload verdicts with the time each call took, and for every\n"
    "request its length, its reply's length and the time it took.\n"
    "\n"
    "Exit status: 0 when the session ran (also when the script declines to\n"
    "unload, which is reported); 1 when GHOST_DIR or a request file cannot be\n"
    "read, the module cannot be loaded or lacks the SHIORI entry points, or\n"
    "load answers 0; 2 for a usage error.\n";

CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine result;
    Options &options = result.options;
    std::vector<std::string> operands;
    bool only_operands = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const std::string_view view = arg;
        if (only_operands || arg == kStandardInput || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            only_operands = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
            return result;
        } else if (arg == "-i" || arg == "--interactive") {
            options.interactive = true;
        } else if (arg == "-r" || arg == "--raw") {
            options.raw = true;
        } else if (arg == "-m" || arg == "--module" || view.substr(0, 9) == "--module=") {
            options.module_path.clear();
            if (view.substr(0, 9) == "--module=") {
                options.module_path = arg.substr(9);
            } else if (i + 1 < args.size()) {
                options.module_path = args[++i];
            }
            if (options.module_path.empty()) {
                result.error = "option " + arg.substr(0, arg.find('=')) + " needs a PATH";
                return result;
            }
        } else {
            result.error = "unknown option '" + arg + "'";
            return result;
        }
    }

    if (operands.empty()) {
        result.error = "missing GHOST_DIR";
        return result;
    }
    options.ghost_dir = operands.front();
    options.request_files.assign(operands.begin() + 1, operands.end());

    if (options.interactive) {
        for (const std::string &file : options.request_files) {
            if (file == kStandardInput) {
                result.error = "'-' cannot be a request file with --interactive, which reads standard input";
                return result;
            }
        }
    } else if (options.request_files.empty()) {
        options.request_files.push_back(kStandardInput);
    }
    return result;
}

}  // namespace shiori_host
