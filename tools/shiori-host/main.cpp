// shiori-host: stands in for a host application so that a ghost's script can
// be tried from a shell.  It loads a SHIORI module, starts it on a ghost
// directory, sends it requests from files or typed in, prints the replies and
// unloads it.  Replies go to standard output; everything about the session
// (verdicts, timings, lengths, prompts, errors) goes to standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "host_paths.h"
#include "request_text.h"
#include "shiori_library.h"

namespace {

using shiori_host::Options;
using shiori_host::ShioriLibrary;

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One line on standard error, after the program name.
__attribute__((format(printf, 1, 2))) void note(const char *format, ...) {
    std::fputs("shiori-host: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

int fail(const std::string &message) {
    note("error: %s", message.c_str());
    return 1;
}

std::string errno_text(int error) { return std::strerror(error); }

// Reads a whole file as bytes; on failure sets error to a one-line reason.
bool read_file(const std::string &path, std::string &contents, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read request file '" + path + "': " + errno_text(errno);
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int read_errno = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read request file '" + path + "': " + errno_text(read_errno);
        return false;
    }
    return true;
}

// The path of this program's executable, or empty when it cannot be found.
std::string own_executable() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return {};
        if (static_cast<std::size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

// One request input, read up front when it is a file so that an unreadable
// file stops the tool before the module is started.
struct Input {
    bool standard_input = false;
    std::vector<std::string> requests;
};

class Session {
public:
    Session(ShioriLibrary &library, bool raw) : library_(library), raw_(raw) {}

    void send(const std::string &request) {
        const int number = ++count_;
        const Clock::time_point start = Clock::now();
        const shiori_host::Reply reply = library_.request(request);
        const double ms = milliseconds_since(start);

        if (!reply.has_block) {
            note("request %d: %zu bytes -> no reply block: the module could not allocate one (%.3f ms)", number,
                 request.size(), ms);
            return;
        }
        if (reply.length < 0) {
            note("request %d: %zu bytes -> reply with invalid length %ld (%.3f ms)", number, request.size(),
                 reply.length, ms);
            return;
        }
        note("request %d: %zu bytes -> reply %ld bytes (%.3f ms)", number, request.size(), reply.length, ms);
        write_reply(reply.bytes);
    }

    // Sends the requests read from a stream as each one is complete.  An
    // interactive session prompts for each line and ends at a line "quit"
    // given where a request would start.
    void send_stream(std::istream &in, bool interactive) {
        shiori_host::RequestAssembler assembler;
        std::string line;
        for (;;) {
            if (interactive) std::fputs(assembler.in_request() ? "      | " : "request> ", stderr);
            if (!std::getline(in, line)) break;
            if (interactive && !assembler.in_request() && shiori_host::strip_line_end(line) == "quit") return;
            if (auto request = assembler.add_line(line)) send(*request);
        }
        if (interactive) std::fputc('\n', stderr);
        if (auto request = assembler.finish()) send(*request);
    }

private:
    void write_reply(const std::string &bytes) {
        if (raw_) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        } else {
            std::string shown = shiori_host::readable_reply(bytes);
            if (!shown.empty() && shown.back() != '\n') shown.push_back('\n');
            std::fwrite(shown.data(), 1, shown.size(), stdout);
        }
        std::fflush(stdout);
    }

    ShioriLibrary &library_;
    bool raw_;
    int count_ = 0;
};

int run(const Options &options) {
    struct stat status {};
    if (stat(options.ghost_dir.c_str(), &status) != 0)
        return fail("ghost directory '" + options.ghost_dir + "': " + errno_text(errno));
    if (!S_ISDIR(status.st_mode)) return fail("ghost directory '" + options.ghost_dir + "' is not a directory");

    std::vector<Input> inputs;
    for (const std::string &file : options.request_files) {
        Input input;
        if (file == shiori_host::kStandardInput) {
            input.standard_input = true;
        } else {
            std::string contents, error;
            if (!read_file(file, contents, error)) return fail(error);
            input.requests = shiori_host::split_requests(contents);
        }
        inputs.push_back(std::move(input));
    }

    std::string cwd;
    if (options.ghost_dir.front() != '/') {
        std::error_code error;
        cwd = std::filesystem::current_path(error).string();
        if (error) return fail("cannot get the current directory: " + error.message());
    }
    const std::string base_dir = shiori_host::ghost_base_directory(options.ghost_dir, cwd);

    std::string module_path = options.module_path;
    if (module_path.empty()) {
        const std::string exe = own_executable();
        if (exe.empty()) return fail("cannot find the directory of this program; give --module PATH");
        module_path = shiori_host::module_beside(exe);
    }
    std::string error;
    std::unique_ptr<ShioriLibrary> library = ShioriLibrary::open(module_path, error);
    if (!library) return fail(error);
    note("module %s", module_path.c_str());

    Clock::time_point start = Clock::now();
    const bool loaded = library->load(base_dir);
    double ms = milliseconds_since(start);
    if (!loaded) {
        note("error: load(\"%s\") answered 0 (%.3f ms): the ghost's script did not start; "
             "see ruby_console.txt in the ghost directory",
             base_dir.c_str(), ms);
        return 1;
    }
    note("load(\"%s\") -> 1 (%.3f ms)", base_dir.c_str(), ms);

    Session session(*library, options.raw);
    for (const Input &input : inputs) {
        if (input.standard_input) {
            session.send_stream(std::cin, false);
        } else {
            for (const std::string &request : input.requests) session.send(request);
        }
    }
    if (options.interactive) session.send_stream(std::cin, true);

    start = Clock::now();
    const bool unloaded = library->unload();
    ms = milliseconds_since(start);
    if (unloaded) {
        note("unload() -> 1 (%.3f ms)", ms);
        library->close();
    } else {
        note("unload() -> 0 (%.3f ms): the script declined to unload; exiting with the module still loaded", ms);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const shiori_host::CommandLine command_line =
        shiori_host::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!command_line.error.empty()) {
        note("%s (try --help)", command_line.error.c_str());
        return 2;
    }
    if (command_line.options.help) {
        std::fputs(shiori_host::kHelpText, stdout);
        return 0;
    }
    try {
        return run(command_line.options);
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    }
}
