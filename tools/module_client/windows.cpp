// The Windows side of module_client: LoadLibraryA() and the blocks a Windows
// host makes.  Request blocks are GlobalAlloc(GPTR, n + 1): fixed, and
// zeroed, so that a NUL byte follows the bytes as it does in the blocks of
// the hosts ghosts run under.  Replies are released with GlobalFree().
#include <windows.h>

#include <cstdint>

#include "module_client/platform.h"
#include "module_client/system_message.h"

namespace module_client::platform {

std::string SystemMessage(unsigned long code) {
    char *text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message(text != nullptr ? text : "", length);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    for (char &c : message)
        if (c == '\r' || c == '\n') c = ' ';
    return message;
}

namespace {

// The loader's failure on one line, with its code.
std::string LoaderMessage(DWORD code) {
    std::string message = SystemMessage(code);
    if (message.empty()) message = "the loader gave no message";
    return message + " (error " + std::to_string(code) + ")";
}

}  // namespace

// LoadLibraryA searches the DLL search path for a bare name, and for some
// relative paths too; the absolute path names the file and nothing else.
std::string LoaderPath(std::string_view path) {
    const std::string given(path);
    const DWORD needed = ::GetFullPathNameA(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return given;
    std::string full(needed, '\0');
    const DWORD length = ::GetFullPathNameA(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return given;
    full.resize(length);
    return full;
}

LibraryHandle OpenLibrary(const std::string &path, std::string &reason) {
    // No dialog box from the system for a file that is not a DLL, or whose
    // own imports are missing: a command-line tool reports it instead.
    DWORD previous_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    HMODULE module = ::LoadLibraryA(path.c_str());
    const DWORD error = ::GetLastError();
    ::SetThreadErrorMode(previous_mode, nullptr);
    if (module != nullptr) return module;
    reason = LoaderMessage(error);
    return nullptr;
}

void *FindFunction(LibraryHandle library, const char *name) {
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

shiori_block AllocateBlock(std::size_t n) {
    if (n >= SIZE_MAX) return nullptr;
    return ::GlobalAlloc(GPTR, n + 1);
}

void ReleaseBlock(shiori_block block) {
    if (block != nullptr) ::GlobalFree(block);
}

}  // namespace module_client::platform
