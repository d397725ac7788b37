// shiori-host: stands in for a host application so that a ghost's script can
// be tried from a shell.  It loads a SHIORI module, starts it on a ghost
// directory, sends it requests from files or typed in, prints the replies and
// unloads it.  Replies go to standard output; everything about the session
// (verdicts, timings, lengths, prompts, errors) goes to standard error.
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "host_paths.h"
#include "module_client/module_client.h"
#include "module_client/request_file.h"
#include "request_text.h"
#include "system.h"
#include "transcript.h"

namespace {

using module_client::Module;
using shiori_host::Exchange;
using shiori_host::Options;

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One line on standard error, after the program name.  The C++ library on
// mingw-w64 prints with its own C99 printf (%zu and all), not the system's.
#ifdef _WIN32
#define SHIORI_HOST_PRINTF_FORMAT gnu_printf
#else
#define SHIORI_HOST_PRINTF_FORMAT printf
#endif
__attribute__((format(SHIORI_HOST_PRINTF_FORMAT, 1, 2))) void note(const char *format, ...) {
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

// One request input, read up front when it is a file so that an unreadable
// file stops the tool before the module is started.
struct Input {
    bool standard_input = false;
    std::vector<std::string> requests;
};

// A request of its own that holds the one line "reload": the module is
// unloaded and loaded again on the same folder, as a host does when its
// user reloads the ghost.
bool is_reload(const std::string &request) { return request == "reload\r\n\r\n"; }

class Session {
public:
    // `module` is the module in use, which `reload` may replace.
    Session(std::unique_ptr<Module> &module, bool raw, bool decode, shiori_host::TranscriptWriter *record,
            std::function<void()> reload)
        : module_(module), raw_(raw), decode_(decode), record_(record), reload_(std::move(reload)) {}

    // Sends one request and prints its reply, or reloads.
    void send(const std::string &request) {
        if (output_closed_) return;
        if (is_reload(request)) return reload_();
        const Exchange exchange = call(request);
        if (exchange.has_reply) write_reply(exchange.reply);
    }

    // Standard output was closed (its reader went): nothing more is sent.
    bool output_closed() const { return output_closed_; }

    // Sends the requests read from a stream as each one is complete.  An
    // interactive session prompts for each line and ends at a line "quit"
    // given where a request would start.
    void send_stream(std::istream &in, bool interactive) {
        module_client::RequestAssembler assembler;
        std::string line;
        for (;;) {
            if (interactive) std::fputs(assembler.InRequest() ? "      | " : "request> ", stderr);
            if (!std::getline(in, line)) break;
            if (interactive && !assembler.InRequest()) {
                const std::string_view typed = module_client::StripLineEnd(line);
                if (typed == "quit") return;
                if (typed == "reload") {
                    reload_();
                    continue;
                }
            }
            if (auto request = assembler.AddLine(line)) send(*request);
            if (output_closed_) return;
        }
        if (interactive) std::fputc('\n', stderr);
        if (auto request = assembler.Finish()) send(*request);
    }

    // Sends the recorded requests and prints, for every reply that differs
    // from the recorded one, the request and the lines that changed.
    // Returns the number of replies that differed.
    int check(const std::vector<Exchange> &recorded, const std::vector<std::string> &ignored_headers) {
        int differed = 0;
        for (const Exchange &expected : recorded) {
            const Exchange received = call(expected.request);
            const std::vector<std::string> lines = shiori_host::reply_differences(expected, received, ignored_headers);
            if (lines.empty()) continue;
            ++differed;
            std::string text = "reply " + std::to_string(count_) + " (" +
                               shiori_host::readable_reply(shiori_host::request_label(expected.request)) +
                               ") differs:\n";
            for (const std::string &line : lines) text += line + "\n";
            write_out(text);
            if (output_closed_) break;
        }
        return differed;
    }

private:
    // One request through the module, reported on standard error and
    // recorded.  has_reply is false when no reply can be shown.
    Exchange call(const std::string &request) {
        const int number = ++count_;
        const Clock::time_point start = Clock::now();
        const module_client::Reply reply = module_->Request(request);
        const double ms = milliseconds_since(start);

        Exchange exchange;
        exchange.request = request;
        exchange.has_reply = reply.has_block && reply.length >= 0;
        exchange.reply = reply.bytes;
        if (!reply.has_block) {
            note("request %d: %zu bytes -> no reply block: the module could not allocate one (%.3f ms)", number,
                 request.size(), ms);
        } else if (reply.length < 0) {
            note("request %d: %zu bytes -> reply with invalid length %ld (%.3f ms)", number, request.size(),
                 reply.length, ms);
        } else {
            note("request %d: %zu bytes -> reply %ld bytes (%.3f ms)", number, request.size(), reply.length, ms);
        }
        if (record_ != nullptr) record_->add(exchange);
        return exchange;
    }

    void write_reply(const std::string &bytes) {
        if (raw_) return write_out(bytes);
        std::string shown = shiori_host::readable_reply(decode_ ? decoded(bytes) : bytes);
        if (!shown.empty() && shown.back() != '\n') shown.push_back('\n');
        write_out(shown);
    }

    void write_out(const std::string &bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            output_closed_ = true;
            note("standard output is closed (%s): the session ends", std::strerror(errno));
        }
    }

    // The reply in the terminal's encoding, read in the one its Charset
    // header names; as it is without one, or when either is unknown.
    static std::string decoded(const std::string &bytes) {
        const std::string charset = shiori_host::reply_header(bytes, "Charset");
        std::string text;
        if (charset.empty() || !shiori_host::system::decode_for_terminal(bytes, charset, text)) return bytes;
        return text;
    }

    std::unique_ptr<Module> &module_;
    bool raw_;
    bool decode_;
    shiori_host::TranscriptWriter *record_;
    std::function<void()> reload_;
    int count_ = 0;
    bool output_closed_ = false;
};

// Reads the transcript that --expect names.
bool read_expected(const std::string &path, std::vector<Exchange> &exchanges, std::string &error) {
    std::string text, reason;
    if (!module_client::ReadFileBytes(path, text, reason)) {
        error = "cannot read transcript '" + path + "': " + reason;
        return false;
    }
    if (!shiori_host::read_transcript(text, exchanges, reason)) {
        error = "transcript '" + path + "' " + reason;
        return false;
    }
    return true;
}

// Whether the ghost's unload raised rather than answered: the module
// reports a raise on the console under "Error in Shiori#unload".
bool unload_raised(const std::string &base_dir) {
    std::string console, reason;
    if (!module_client::ReadFileBytes(base_dir + "ruby_console.txt", console, reason)) return false;
    return console.find("Error in Shiori#unload") != std::string::npos;
}

// load() on the base directory, reported; false when it answered 0.
bool start(Module &module, const std::string &base_dir) {
    const Clock::time_point start = Clock::now();
    const bool loaded = module.Load(base_dir) != 0;
    const double ms = milliseconds_since(start);
    if (!loaded) {
        note("error: load(\"%s\") answered 0 (%.3f ms): the ghost's script did not start; "
             "see ruby_console.txt in the ghost directory",
             base_dir.c_str(), ms);
        return false;
    }
    note("load(\"%s\") -> 1 (%.3f ms)", base_dir.c_str(), ms);
    return true;
}

// unload(), reported; the module is closed when it answered 1.
void stop(Module &module, const std::string &base_dir) {
    const Clock::time_point start = Clock::now();
    const bool unloaded = module.Unload() != 0;
    const double ms = milliseconds_since(start);
    if (unloaded) {
        note("unload() -> 1 (%.3f ms)", ms);
        module.Close();
    } else if (unload_raised(base_dir)) {
        note("unload() -> 0 (%.3f ms): the script's unload raised (see ruby_console.txt); a host frees the "
             "module all the same, and the next load sets the ghost up afresh",
             ms);
    } else {
        note("unload() -> 0 (%.3f ms): the script declined to unload; exiting with the module still loaded", ms);
    }
}

int run(const Options &options) {
    std::string error;
    if (!shiori_host::system::check_ghost_directory(options.ghost_dir, error)) return fail(error);
    std::vector<Exchange> expected;
    if (!options.expect_file.empty() && !read_expected(options.expect_file, expected, error)) return fail(error);
    std::vector<Input> inputs;
    for (const std::string &file : options.request_files) {
        Input input;
        if (file == shiori_host::kStandardInput) {
            input.standard_input = true;
        } else if (!module_client::ReadRequestFile(file, input.requests, error)) {
            return fail(error);
        }
        inputs.push_back(std::move(input));
    }

    // With --copy the ghost runs in a fresh copy, made last so that nothing
    // above can leave one behind.
    std::string ghost_dir = options.ghost_dir, copy;
    struct CopyRemover {
        std::string *copy;
        bool keep = false;
        ~CopyRemover() {
            if (copy->empty()) return;
            if (keep) {
                shiori_host::system::keep_directory();
                note("the copy of the ghost is kept in %s", copy->c_str());
            } else {
                shiori_host::system::remove_directory(*copy);
            }
        }
    } remover{&copy};
    if (options.copy) {
        if (!shiori_host::system::copy_ghost_directory(options.ghost_dir, copy, error)) return fail(error);
        shiori_host::system::remove_directory_at_any_end(copy);
        note("running a copy of %s in %s", options.ghost_dir.c_str(), copy.c_str());
        ghost_dir = copy;
    }
    std::string base_dir;
    if (!shiori_host::system::base_directory(ghost_dir, base_dir, error)) return fail(error);

    std::string module_path = options.module_path;
    if (module_path.empty()) {
        const std::string exe = shiori_host::system::own_executable();
        if (exe.empty()) return fail("cannot find the directory of this program; give --module PATH");
        module_path = shiori_host::module_beside(exe);
    }
    // Before the module is started, so that a transcript that cannot be
    // written stops the tool at once.
    shiori_host::TranscriptWriter record;
    if (!options.record_file.empty() && !record.open(options.record_file, error)) return fail(error);

    // What a ghost on the kit reads for its clock and its random seed.
    if (!options.clock.empty()) shiori_host::system::set_environment("SHIORI_KIT_CLOCK", options.clock);
    if (!options.seed.empty()) shiori_host::system::set_environment("SHIORI_KIT_SEED", options.seed);

    std::unique_ptr<Module> module = Module::Open(module_path, error);
    if (!module) return fail(error);
    note("module %s", module_path.c_str());
    if (!start(*module, base_dir)) {
        remover.keep = true;
        return 1;
    }

    // A reload frees the module as a host does, opens it again and loads
    // the same folder; the session goes on whatever load answers.
    bool reload_failed = false;
    auto reload = [&] {
        note("reload");
        stop(*module, base_dir);
        std::string why;
        std::unique_ptr<Module> reopened = Module::Open(module_path, why);
        if (!reopened) {
            note("error: %s", why.c_str());
            reload_failed = true;
            return;
        }
        module = std::move(reopened);
        if (!start(*module, base_dir)) reload_failed = true;
    };
    Session session(module, options.raw, options.decode, options.record_file.empty() ? nullptr : &record, reload);
    int differed = 0;
    if (!options.expect_file.empty()) differed = session.check(expected, options.ignored_headers);
    for (const Input &input : inputs) {
        if (input.standard_input) {
            session.send_stream(std::cin, false);
        } else {
            for (const std::string &request : input.requests) session.send(request);
        }
    }
    if (options.interactive) session.send_stream(std::cin, true);
    stop(*module, base_dir);
    if (reload_failed) remover.keep = true;
    if (session.output_closed()) return 1;

    if (!record.finish(error)) return fail(error);
    if (!options.expect_file.empty()) {
        if (differed > 0) {
            remover.keep = true;
            note("error: %d of %zu replies differ from %s", differed, expected.size(), options.expect_file.c_str());
            return 1;
        }
        note("all %zu replies match %s", expected.size(), options.expect_file.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    shiori_host::system::use_binary_standard_streams();
    shiori_host::system::survive_closed_output();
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
