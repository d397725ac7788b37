// The tests' module host, the same on every platform: module_client opens
// the module and makes the blocks as the platform's hosts do.  What differs
// (the temporary folder, counting threads and memory, the program's folder)
// is in module_host_posix.cpp and tests/windows/module_host_win32.cpp.
#include "tests/support/module_host.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "module_client/request_file.h"

namespace testing_support {

ModuleHost::ModuleHost(const std::string &path) {
    std::string error;
    module_ = module_client::Module::Open(path, error);
    if (!module_) throw std::runtime_error(error);
    load = module_->entry_points().load;
    request = module_->entry_points().request;
    unload = module_->entry_points().unload;
}

ModuleHost::~ModuleHost() { module_->Close(); }

shiori_block Block(const std::string &bytes) { return module_client::NewBlock(bytes); }

int ModuleHost::Load(const std::string &directory) { return module_->Load(directory); }

ModuleHost::Reply ModuleHost::Request(const std::string &text) {
    const module_client::Reply got = module_->Request(text);
    Reply reply;
    reply.null = !got.has_block;
    reply.bytes = got.bytes;
    return reply;
}

int ModuleHost::Unload() { return module_->Unload(); }

namespace {

// Ghost folders that could not be removed yet: on Windows a file held open
// keeps its folder, as the console of a session that has not ended does
// (a ghost still loaded, or one whose unload raised) until the next load.
// Each is tried again whenever a ghost goes, so that a binary's thousand
// ghosts do not pile up in the temporary folder.
std::mutex g_leftoversLock;
std::vector<std::string> g_leftovers;

bool Removed(const std::string &dir) {
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(dir, ignored);
    return !std::filesystem::exists(dir, ignored);
}

}  // namespace

Ghost::~Ghost() {
    std::lock_guard<std::mutex> lock(g_leftoversLock);
    g_leftovers.erase(std::remove_if(g_leftovers.begin(), g_leftovers.end(), Removed), g_leftovers.end());
    if (!Removed(dir())) g_leftovers.push_back(dir());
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

std::vector<std::string> SessionRequests(const std::string &file) {
    std::vector<std::string> requests;
    std::string error;
    if (!module_client::ReadRequestFile(file, requests, error)) throw std::runtime_error(error);
    return requests;
}

std::array<int, 2> LoadAtTheSameInstant(ModuleHost (&hosts)[2], const Ghost (&ghosts)[2]) {
    std::atomic<int> ready{0};
    std::array<int, 2> verdicts{-1, -1};
    auto loadAtOnce = [&](int i) {
        ++ready;
        while (ready.load() < 2) {
        }
        verdicts[i] = hosts[i].Load(ghosts[i].path());
    };
    std::thread other(loadAtOnce, 1);
    loadAtOnce(0);
    other.join();
    return verdicts;
}

}  // namespace testing_support
