// The Windows side of the tests' module host: what tests/support/module_host.h
// asks of the system.  The module host itself, with its LoadLibrary and
// GlobalAlloc blocks, is tests/support/module_host.cpp over module_client.
#include <windows.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <string>

#include "tests/support/module_host.h"

namespace testing_support {

std::string Ghost::Console() const {
    std::string text = Read("ruby_console.txt");
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}


// Under the temporary folder, as a Windows path with its trailing backslash.
Ghost::Ghost(const std::string &script, const std::string &nameHint) {
    char temp[MAX_PATH + 1] = "";
    ::GetTempPathA(sizeof temp, temp);
    static unsigned serial = 0;
    for (;;) {
        std::string base = std::string(temp) + "shiori-" + nameHint + "-" +
                           std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial);
        if (::CreateDirectoryA(base.c_str(), nullptr)) {
            path_ = base + "\\";
            break;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + base);
    }
    if (!script.empty()) Write("shiori.rb", script);
}

bool HeldOpen(const std::string &file) {
    HANDLE handle = ::CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(handle);
    return false;
}

std::size_t ThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) throw std::runtime_error("no thread snapshot");
    const DWORD self = ::GetCurrentProcessId();
    std::size_t n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self;
    ::CloseHandle(snapshot);
    return n;
}

// Committed private pages, region by region: a released block of some MiB
// goes back to the system, so it leaves the count.
std::size_t BytesInUse() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char *address = nullptr;
    while (::VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

std::string ProgramFolder() {
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string RealInterpreterDll() {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((ProgramFolder() + "ruby\\bin\\msvcrt-ruby3?0.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::string();
    ::FindClose(search);
    return found.cFileName;
}

}  // namespace testing_support
