// The host tool's system part on POSIX.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host_paths.h"
#include "system.h"

namespace shiori_host::system {

std::string own_executable() {
    std::vector<char> buffer(4096);
    for (;;) {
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

void use_binary_standard_streams() {}

}  // namespace shiori_host::system
