#include "tests/support/module_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ModuleHost::ModuleHost(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    load = reinterpret_cast<shiori_load_fn>(dlsym(handle_, "load"));
    request = reinterpret_cast<shiori_request_fn>(dlsym(handle_, "request"));
    unload = reinterpret_cast<shiori_unload_fn>(dlsym(handle_, "unload"));
    if (!load || !request || !unload) throw std::runtime_error("entry points missing in " + path);
}

ModuleHost::~ModuleHost() { dlclose(handle_); }

shiori_block Block(const std::string &bytes) {
    void *block = std::malloc(bytes.empty() ? 1 : bytes.size());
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
    std::free(block);
    return reply;
}

int ModuleHost::Unload() { return unload(); }

Ghost::Ghost(const std::string &script, const std::string &nameHint) {
    std::string base = std::filesystem::temp_directory_path() / ("shiori-" + nameHint + "-XXXXXX");
    if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = base + "/";
    if (!script.empty()) Write("shiori.rb", script);
}

Ghost::~Ghost() {
    std::error_code ignored;
    std::filesystem::permissions(dir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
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
    std::size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.exists();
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
