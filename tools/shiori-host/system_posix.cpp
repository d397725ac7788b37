// The host tool's system part on POSIX.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host_paths.h"
#include "system.h"

namespace shiori_host::system {

std::string own_executable() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink() adds no NUL and cuts a long path without an error, so a result that fills the
        // buffer counts as cut and is read again with twice the room, 8192 after 4096.
        const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return {};
        if (static_cast<std::size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

bool check_ghost_directory(const std::string &dir, std::string &error) {
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0) {
        error = "ghost directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = "ghost directory '" + dir + "' is not a directory";
        return false;
    }
    return true;
}

bool base_directory(const std::string &dir, std::string &base, std::string &error) {
    std::string cwd;
    // Only a relative or empty dir needs the current directory; an absolute one works even when
    // that cannot be read.
    if (dir.empty() || dir.front() != '/') {
        std::error_code cwd_error;
        cwd = std::filesystem::current_path(cwd_error).string();
        if (cwd_error) {
            error = "cannot get the current directory: " + cwd_error.message();
            return false;
        }
    }
    base = ghost_base_directory(dir, cwd);
    return true;
}

bool copy_ghost_directory(const std::string &dir, std::string &copy, std::string &error) {
    namespace fs = std::filesystem;
    std::error_code failed;
    std::string pattern = (fs::temp_directory_path(failed) / "shiori-host-ghost-XXXXXX").string();
    // mkdtemp() writes the name it chose over the X's, so pattern holds the real folder
    // afterwards. It is not called when `failed` is set, which is why the message picks between
    // the two error sources.
    if (failed || mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder for the copy of '" + dir + "': " +
                (failed ? failed.message() : std::string(std::strerror(errno)));
        return false;
    }
    copy = pattern;
    // A dir that cannot be opened gives an empty loop and leaves its reason in `failed` for the
    // check below. Only the top level is filtered: a ruby_console.txt in a subfolder is copied
    // with that folder.
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, failed)) {
        if (entry.path().filename() == "ruby_console.txt") continue;
        fs::copy(entry.path(), fs::path(copy) / entry.path().filename(), fs::copy_options::recursive, failed);
        if (failed) break;
    }
    if (failed) {
        error = "cannot copy '" + dir + "' to " + copy + ": " + failed.message();
        remove_directory(copy);
        return false;
    }
    return true;
}

void remove_directory(const std::string &dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

namespace {
int g_watcher = -1;  // the write end of the watcher's pipe
}  // namespace

// The watcher blocks reading a pipe whose write end this process holds. However the process ends,
// the kernel closes that end, read() returns 0, verdict stays 0 and the folder goes; a 'k' read
// first keeps it.
void remove_directory_at_any_end(const std::string &dir) {
    int ends[2];
    if (pipe(ends) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        // The watcher: out of the terminal's reach (Ctrl-C, hang-up), with
        // no stream of the tool's held open, waiting for the pipe to close.
        setsid();
        signal(SIGHUP, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        // This also closes the watcher's own copy of the write end; with it open, the read below
        // would never see the pipe close.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ends[0]) close(fd);
        char verdict = 0;
        while (read(ends[0], &verdict, 1) < 0 && errno == EINTR) {
        }
        if (verdict != 'k') remove_directory(dir);
        // _exit() leaves out the exit handlers and stream buffers inherited from the tool.
        _exit(0);
    }
    close(ends[0]);
    if (child < 0) {
        close(ends[1]);
        return;
    }
    // A program started with exec would otherwise inherit the write end and put off the removal
    // until it ended too.
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    g_watcher = ends[1];
}

void keep_directory() {
    // Still -1 when no watcher could be started; there is nothing to tell then.
    if (g_watcher >= 0) {
        const char keep = 'k';
        (void)!write(g_watcher, &keep, 1);
    }
}

void survive_closed_output() { signal(SIGPIPE, SIG_IGN); }

void set_environment(const std::string &name, const std::string &value) { setenv(name.c_str(), value.c_str(), 1); }

bool decode_for_terminal(const std::string &bytes, const std::string &charset, std::string &text) {
    // Worked out once, on the first call. Without setlocale() the program is in the "C" locale,
    // and nl_langinfo() would not name the terminal's encoding.
    static const std::string terminal = [] {
        std::setlocale(LC_CTYPE, "");
        return std::string(nl_langinfo(CODESET));
    }();
    const std::string from = charset == "Shift_JIS" || charset == "Windows-31J" ? "CP932" : charset;
    iconv_t convert = iconv_open(terminal.c_str(), from.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) return false;
    text.clear();
    char *in = const_cast<char *>(bytes.data());
    std::size_t in_left = bytes.size();
    // Three bytes get 28 of room. Output that still does not fit is no error: E2BIG leaves the
    // rest in in_left, and the next round starts with an empty buffer.
    std::vector<char> buffer(bytes.size() * 4 + 16);
    while (in_left > 0) {
        char *out = buffer.data();
        std::size_t out_left = buffer.size();
        const std::size_t done = iconv(convert, &in, &in_left, &out, &out_left);
        text.append(buffer.data(), buffer.size() - out_left);
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that does not belong, or a character the terminal lacks.
            text.push_back('?');
            // iconv() stops at the byte it rejects, so stepping over it lets the loop go on: "a",
            // 0xFF, "b" read as UTF-8 gives "a?b".
            ++in;
            --in_left;
        }
    }
    iconv_close(convert);
    return true;
}

void use_binary_standard_streams() {}

}  // namespace shiori_host::system
