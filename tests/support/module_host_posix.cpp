// The POSIX side of the tests' module host: what tests/support/module_host.h
// asks of the system.
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/module_host.h"

namespace testing_support {

std::string Ghost::Console() const { return Read("ruby_console.txt"); }


Ghost::Ghost(const std::string &script, const std::string &nameHint) {
    std::string base = std::filesystem::temp_directory_path() / ("shiori-" + nameHint + "-XXXXXX");
    // mkdtemp fills in the six X's in place, so base then holds the created folder's name.
    if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Exactly one separator, because dir() cuts off one character.
    path_ = base + "/";
    if (!script.empty()) Write("shiori.rb", script);
}

bool HeldOpen(const std::string &file) {
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::canonical(file, ignored);
    // A path that cannot be resolved, such as a missing file's, counts as not held.
    if (ignored) return false;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        // These links hold resolved paths, hence the canonical target; a failed read gives an
        // empty path, which matches nothing.
        if (std::filesystem::read_symlink(entry.path(), unreadable) == target) return true;
    }
    return false;
}

std::size_t ThreadCount() {
    std::size_t n = 0;
    // One entry per thread, the caller's included.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.exists();
    return n;
}

std::size_t BytesInUse() {
    // Its size_t fields do not wrap past 2 GiB as mallinfo's int ones do.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string ProgramFolder() {
    // The link names the executable whatever the working directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

}  // namespace testing_support
