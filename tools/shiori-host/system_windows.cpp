// The host tool's system part on Windows.  Paths are in the system's ANSI
// code page, as a Windows host hands them to a module.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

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

namespace {

// Copies the folder `from` into `to`, which exists: files and folders, all
// but a console file at the top.
bool copy_folder(const std::wstring &from, const std::wstring &to, bool top, DWORD &failure) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        failure = ::GetLastError();
        return false;
    }
    bool copied = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || (top && ::lstrcmpiW(name.c_str(), L"ruby_console.txt") == 0)) continue;
        const std::wstring source = from + L"\\" + name, target = to + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            copied = ::CreateDirectoryW(target.c_str(), nullptr) && copy_folder(source, target, false, failure);
        } else {
            copied = ::CopyFileW(source.c_str(), target.c_str(), TRUE) != 0;
        }
        if (!copied && failure == 0) failure = ::GetLastError();
    } while (copied && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return copied;
}

void remove_folder(const std::wstring &dir) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_folder(path);
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(dir.c_str());
}

// The code page of an encoding a reply's Charset names, or 0.
UINT code_page(const std::string &charset) {
    struct Name {
        const char *name;
        UINT page;
    } static const names[] = {{"UTF-8", CP_UTF8}, {"Shift_JIS", 932}, {"Windows-31J", 932}, {"CP932", 932},
                              {"EUC-JP", 20932}, {"ISO-8859-1", 28591}, {"US-ASCII", 20127}};
    for (const Name &n : names)
        if (::lstrcmpiA(n.name, charset.c_str()) == 0) return n.page;
    return 0;
}

}  // namespace

bool copy_ghost_directory(const std::string &dir, std::string &copy, std::string &error) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
    std::wstring folder = std::wstring(temporary, length) + L"shiori-host-ghost-" +
                          std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount());
    if (length == 0 || !::CreateDirectoryW(folder.c_str(), nullptr)) {
        error = "cannot make a folder for the copy of '" + dir + "': " + system_message(::GetLastError());
        return false;
    }
    copy = narrow(folder);
    std::wstring from = wide(dir);
    while (!from.empty() && (from.back() == L'\\' || from.back() == L'/')) from.pop_back();
    DWORD failure = 0;
    if (!copy_folder(from, folder, true, failure)) {
        error = "cannot copy '" + dir + "' to " + copy + ": " + system_message(failure);
        remove_folder(folder);
        return false;
    }
    return true;
}

void remove_directory(const std::string &dir) { remove_folder(wide(dir)); }

namespace {
std::wstring g_watched;  // removed at a console's Ctrl-C or close
bool g_keep = false;

BOOL WINAPI on_console_event(DWORD) {
    if (!g_keep && !g_watched.empty()) remove_folder(g_watched);
    return FALSE;  // the ordinary handling ends the process
}
}  // namespace

void remove_directory_at_any_end(const std::string &dir) {
    g_watched = wide(dir);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void keep_directory() { g_keep = true; }

// Windows has no signal for a closed pipe: the write fails.
void survive_closed_output() {}

void set_environment(const std::string &name, const std::string &value) {
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
    _putenv_s(name.c_str(), value.c_str());
}

bool decode_for_terminal(const std::string &bytes, const std::string &charset, std::string &text) {
    const UINT from = code_page(charset);
    UINT to = ::GetConsoleOutputCP();
    if (to == 0) to = ::GetACP();
    if (from == 0) return false;
    const int n = ::MultiByteToWideChar(from, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide_text(static_cast<std::size_t>(n), L'\0');
    if (n > 0) ::MultiByteToWideChar(from, 0, bytes.data(), static_cast<int>(bytes.size()), wide_text.data(), n);
    const int m = ::WideCharToMultiByte(to, 0, wide_text.data(), n, nullptr, 0, nullptr, nullptr);
    text.assign(static_cast<std::size_t>(m), '\0');
    if (m > 0) ::WideCharToMultiByte(to, 0, wide_text.data(), n, text.data(), m, nullptr, nullptr);
    return true;
}

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace shiori_host::system
