/*
 * Turns the program's arguments into Options or a one-line usage error, and holds the help text. A
 * single pass sorts arguments into options and operands; an option with a value is recognised by
 * takes_value and read by take_value, which may move the loop's index past the next argument.
 * Checks on combinations wait until the pass is over, so the order of options does not matter to
 * them. The first error found ends the parsing with the options only partly settled, so a caller
 * has to look at error before using them.
 */
#include "command_line.h"

#include <string_view>

// The default module's name and the separator that ends the base directory,
// as the platform's hosts have them.
#ifdef _WIN32
#define SHIORI_HOST_MODULE_NAME "shiori-ruby.dll"
#define SHIORI_HOST_SEPARATOR "\\"
#else
#define SHIORI_HOST_MODULE_NAME "shiori-ruby.so"
#define SHIORI_HOST_SEPARATOR "/"
#endif

namespace shiori_host {

// The pieces are joined at compile time, which is why the module name and separator are macros: a
// string_view such as kDefaultModuleName cannot be pasted between literals. The macro repeats that
// constant's value, so the two have to change together. The extern declaration in the header gives
// this const pointer external linkage; without it the name would be local to this source file.
const char *const kHelpText =
    "Usage: shiori-host [options] GHOST_DIR [REQUEST_FILE ...]\n"
    "       shiori-host [options] --expect TRANSCRIPT GHOST_DIR\n"
    "\n"
    "Loads a SHIORI module as a host application does, starts it on GHOST_DIR,\n"
    "sends it the requests read from each REQUEST_FILE in turn (\"-\", or no file\n"
    "at all, reads standard input), prints each reply as it comes back, and\n"
    "unloads the module at the end.\n"
    "\n"
    "Requests are separated by one or more empty lines; input lines may end in\n"
    "LF or CR LF.  Each request is sent with CR LF line ends and closed by an\n"
    "empty line.  The last request needs no blank line after it.\n"
    "GHOST_DIR is handed to the module as an absolute path ending in \"" SHIORI_HOST_SEPARATOR "\".\n"
    "\n"
    "Options:\n"
    "  -m, --module PATH  module file to load (default: " SHIORI_HOST_MODULE_NAME " in the\n"
    "                     directory of this program)\n"
    "  -i, --interactive  after the request files, read requests typed on\n"
    "                     standard input: a prompt goes to standard error, an\n"
    "                     empty line sends the request, and end of input or a\n"
    "                     line \"quit\" at the start of a request ends the session;\n"
    "                     a line \"reload\" there unloads the module and loads it\n"
    "                     again on the same folder (a request file may hold\n"
    "                     \"reload\" as a request of its own, to the same effect)\n"
    "  -r, --raw          write reply bytes exactly as received\n"
    "  -d, --decode       show each reply in the terminal's encoding, read in the\n"
    "                     encoding its Charset header names (Shift_JIS as code\n"
    "                     page 932); a reply without one is shown as it is\n"
    "  --copy             run against a fresh copy of GHOST_DIR in a temporary\n"
    "                     folder, so that files the ghost writes (its save\n"
    "                     data, its console) leave GHOST_DIR as it was and every\n"
    "                     run starts the same; the copy is removed at the end,\n"
    "                     or kept and named when load failed or a reply differed\n"
    "  --clock TIME       fix the time that a ghost on the kit reads through\n"
    "                     ShioriKit.now: \"2026-12-21 09:30:00\" (an ISO 8601 time,\n"
    "                     with or without its offset) or seconds since 1970\n"
    "  --seed NUMBER      seed the ghost's random numbers (rand, Array#sample,\n"
    "                     ...) at each load of a ghost on the kit\n"
    "  --record FILE      write a transcript of the session to FILE: every request\n"
    "                     sent and the reply it got, byte for byte\n"
    "  --expect FILE      send the requests of the transcript FILE instead of\n"
    "                     request files, and compare every reply with the one\n"
    "                     recorded there\n"
    "  --ignore-header NAME  with --expect, leave header NAME (any case) out of\n"
    "                     the comparison; repeat it for several headers\n"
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
    "Transcripts: a transcript is a text file of \">>> request N\" and \"<<< reply N\"\n"
    "sections, each CR LF a line end, bytes that are not printable as \\xHH.\n"
    "Record one from a build whose answers are right, then check every change:\n"
    "  shiori-host --record good.transcript --copy GHOST_DIR session.txt\n"
    "  shiori-host --expect good.transcript --copy GHOST_DIR\n"
    "(--copy: every run starts from the folder as it is, without the save data\n"
    "the previous run wrote; give the same --clock and --seed to both for talk\n"
    "that follows the time or chance.)\n"
    "With --expect, standard output carries, for every reply that differs, a\n"
    "line naming the request (its number and ID), then the recorded lines that\n"
    "changed (\"- \") and the lines received instead (\"+ \").  Use --ignore-header\n"
    "for headers whose value changes from run to run.\n"
    "\n"
    "Exit status: 0 when the session ran (also when the script declines to\n"
    "unload or its unload raises, which is reported) and, with --expect, every reply matched; 1 when\n"
    "a reply differed from the transcript, when GHOST_DIR, a request file or the\n"
    "transcript cannot be read (or a transcript written), the module cannot be\n"
    "loaded or lacks the SHIORI entry points, or load answers 0; 2 for a usage\n"
    "error.\n";

namespace {

// True for the short form, the long form and the long form with "=VALUE".
bool takes_value(std::string_view arg, const char *short_name, std::string_view long_name) {
    return (short_name != nullptr && arg == short_name) || arg == long_name ||
           (arg.substr(0, long_name.size()) == long_name && arg.substr(long_name.size(), 1) == "=");
}

// The value of the option at args[i], from "--name=VALUE" or from the next
// argument (which is then consumed).  An empty value is a usage error.
bool take_value(const std::vector<std::string> &args, std::size_t &i, const char *what, std::string &value,
                std::string &error) {
    // The reference is bound before i moves, so the error below still names the option and not the
    // argument after it.
    const std::string &arg = args[i];
    const std::size_t equals = arg.find('=');
    // A repeated option overwrites its earlier value. Clearing first means that a second
    // "--module" with nothing after it is an error and does not quietly keep the first path.
    value.clear();
    if (equals != std::string::npos) {
        // Only the first "=" divides, so "--module=a=b" gives "a=b". An empty value after "=" does
        // not fall back to the next argument.
        value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
        // The next argument is taken even when it starts with a dash, which lets "--seed -5" work.
        value = args[++i];
    }
    if (value.empty()) {
        // When there is no "=", equals is npos and substr() gives the whole argument; "--seed=" is
        // reported as "--seed".
        error = "option " + arg.substr(0, equals) + " needs a " + what;
        return false;
    }
    return true;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine result;
    Options &options = result.options;
    std::vector<std::string> operands;
    bool only_operands = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" starts with a dash but stands for standard input, so it has to be caught here
        // before the option branches would reject it as unknown.
        if (only_operands || arg == kStandardInput || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            // The "--" itself is dropped, and a folder named "-ghost" can follow it.
            only_operands = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
            // Leaves before the operand checks, so --help works without GHOST_DIR; arguments after
            // it are not looked at.
            return result;
        } else if (arg == "-i" || arg == "--interactive") {
            options.interactive = true;
        } else if (arg == "-r" || arg == "--raw") {
            options.raw = true;
        } else if (arg == "-d" || arg == "--decode") {
            options.decode = true;
        } else if (arg == "--copy") {
            options.copy = true;
        } else if (takes_value(arg, "-m", "--module")) {
            if (!take_value(args, i, "PATH", options.module_path, result.error)) return result;
        } else if (takes_value(arg, nullptr, "--record")) {
            if (!take_value(args, i, "FILE", options.record_file, result.error)) return result;
        } else if (takes_value(arg, nullptr, "--expect")) {
            if (!take_value(args, i, "FILE", options.expect_file, result.error)) return result;
        } else if (takes_value(arg, nullptr, "--clock")) {
            if (!take_value(args, i, "TIME", options.clock, result.error)) return result;
        } else if (takes_value(arg, nullptr, "--seed")) {
            if (!take_value(args, i, "NUMBER", options.seed, result.error)) return result;
            // Finds the first character that is not a digit, skipping one leading minus: "-5"
            // gives npos, "12a" gives 2. A lone "-" also gives npos, as nothing follows the sign,
            // and needs the separate test below. Reading seed[0] relies on take_value having
            // refused an empty value. The seed stays text, so no range is checked here.
            const std::size_t digits = options.seed.find_first_not_of("0123456789", options.seed[0] == '-' ? 1 : 0);
            if (digits != std::string::npos || options.seed == "-") {
                result.error = "--seed needs a whole number, not '" + options.seed + "'";
                return result;
            }
        } else if (takes_value(arg, nullptr, "--ignore-header")) {
            std::string name;
            if (!take_value(args, i, "NAME", name, result.error)) return result;
            // Adds to the list, where the other options with a value replace what was given
            // before.
            options.ignored_headers.push_back(name);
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
    // Options may stand between operands: "ghost -r a.txt b.txt" leaves a.txt and b.txt here, in
    // that order.
    options.request_files.assign(operands.begin() + 1, operands.end());

    if (options.raw && options.decode) {
        result.error = "--raw writes reply bytes unchanged: give --decode without it";
        return result;
    }
    if (!options.ignored_headers.empty() && options.expect_file.empty()) {
        result.error = "--ignore-header needs --expect";
        return result;
    }
    if (!options.expect_file.empty()) {
        if (!options.request_files.empty() || options.interactive || options.raw) {
            result.error = "--expect replays the transcript's requests and prints differences: "
                           "give no REQUEST_FILE, --interactive or --raw with it";
        } else if (options.record_file == options.expect_file) {
            result.error = "--record and --expect name the same file";
        }
        // Returns before the standard input default below, with or without an error. The request
        // list therefore stays empty, and run() does not wait for typed input after it has
        // replayed the transcript.
        return result;
    }
    if (options.interactive) {
        for (const std::string &file : options.request_files) {
            // A "-" among the files would read standard input to its end before the interactive
            // session, which comes last, could prompt for anything.
            if (file == kStandardInput) {
                result.error = "'-' cannot be a request file with --interactive, which reads standard input";
                return result;
            }
        }
    } else if (options.request_files.empty()) {
        // Reached only without --interactive, so "shiori-host ghost" reads its requests from
        // standard input, while "shiori-host -i ghost" keeps an empty list and goes straight to
        // the prompt.
        options.request_files.push_back(kStandardInput);
    }
    return result;
}

}  // namespace shiori_host
