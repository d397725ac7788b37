// The host tool's system part on Windows.  Paths are in the system's ANSI
// code page, as a Windows host hands them to a module.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host_paths.h"
#include "module_client/system_message.h"
#include "system.h"

namespace shiori_host::system {

namespace {

// The system's message for an error code, on one line.
std::string system_message(DWORD code) {
    std::string message = module_client::platform::SystemMessage(code);
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

}  // namespace

std::string own_executable() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD got = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return {};
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool check_ghost_directory(const std::string &dir, std::string &error) {
    // GetFileAttributes takes a directory with its trailing backslash, as a
    // host writes it (the C library's stat does not).
    const DWORD attributes = ::GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "ghost directory '" + dir + "': " + system_message(::GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "ghost directory '" + dir + "' is not a directory";
        return false;
    }
    return true;
}

// The ANSI code page's text as UTF-16 and back: separators are found and
// added in UTF-16, where the second byte of a Shift_JIS character cannot be
// taken for one.
static std::wstring wide(const std::string &text) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

static std::string narrow(const std::wstring &text) {
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                              nullptr);
    return out;
}

bool base_directory(const std::string &dir, std::string &base, std::string &error) {
    // The system makes the path absolute: from the current directory, or
    // from the current directory of the drive it names.
    const std::wstring given = wide(dir);
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length = needed == 0 ? 0 : ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        error = "cannot make '" + dir + "' an absolute path: " + system_message(::GetLastError());
        return false;
    }
    full.resize(length);
    base = narrow(windows_base_directory(full));
    return true;
}

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace shiori_host::system
