// The Windows side of the tests' module host (tests/support/module_host.h):
// the module is loaded with LoadLibrary and called as a Windows host calls
// it, with GlobalAlloc blocks that carry a zero byte after their bytes
// (GPTR, length + 1) and replies released with GlobalFree.
#include "tests/support/module_host.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ModuleHost::ModuleHost(const std::string &path) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr)
        throw std::runtime_error("LoadLibrary " + path + ": error " + std::to_string(::GetLastError()));
    handle_ = module;
    load = reinterpret_cast<shiori_load_fn>(reinterpret_cast<void *>(::GetProcAddress(module, "load")));
    request = reinterpret_cast<shiori_request_fn>(reinterpret_cast<void *>(::GetProcAddress(module, "request")));
    unload = reinterpret_cast<shiori_unload_fn>(reinterpret_cast<void *>(::GetProcAddress(module, "unload")));
    if (!load || !request || !unload) throw std::runtime_error("entry points missing in " + path);
}

ModuleHost::~ModuleHost() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

shiori_block Block(const std::string &bytes) {
    void *block = ::GlobalAlloc(GPTR, bytes.size() + 1);
    if (block == nullptr) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

int ModuleHost::Load(const std::string &directory) {
    return load(Block(directory), static_cast<long>(directory.size()));
}

ModuleHost::Reply ModuleHost::Request(const std::string &text) {
    long len = static_cast<long>(text.size());
    shiori_block block = request(Block(text), &len);
    Reply reply;
    if (block == nullptr) {
        reply.null = true;
        return reply;
    }
    reply.bytes.assign(static_cast<const char *>(block), static_cast<std::size_t>(len));
    ::GlobalFree(block);
    return reply;
}

int ModuleHost::Unload() { return unload(); }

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

Ghost::~Ghost() {
    std::error_code ignored;
    std::filesystem::remove_all(dir(), ignored);
}

void Ghost::Write(const std::string &relative, const std::string &content) const {
    std::filesystem::path file = path_ + relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string Ghost::Read(const std::string &relative) const {
    std::ifstream in(path_ + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ShioriScript(const std::string &loadBody, const std::string &unloadBody,
                         const std::string &requestBody, const std::string &prelude) {
    return prelude + "\nclass Shiori\n  def load(dir)\n    " + loadBody + "\n  end\n  def unload\n    " +
           unloadBody + "\n  end\n  def request(text)\n    " + requestBody + "\n  end\nend\n";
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

std::vector<std::string> SessionRequests(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> requests;
    std::string line, current;
    auto flush = [&] {
        if (!current.empty()) requests.push_back(current + "\r\n");
        current.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) flush();
        else current += line + "\r\n";
    }
    flush();
    return requests;
}

}  // namespace testing_support
