// Test-side host: loads a built module with dlopen and calls it through the
// public header, with the block convention a real host follows.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "include/shiori_module.h"

namespace testing_support {

// The module's fixed replies.
inline const std::string kDefaultReply("SHIORI/2.0 204 No Content\r\n\r\n");
inline const std::string kErrorReply("SHIORI/3.0 500 Internal Server Error\r\n\r\n");

class ModuleHost {
public:
    explicit ModuleHost(const std::string &path);
    ~ModuleHost();
    ModuleHost(const ModuleHost &) = delete;
    ModuleHost &operator=(const ModuleHost &) = delete;

    struct Reply {
        bool null = false;  // the module returned no block
        std::string bytes;
    };

    int Load(const std::string &directory);
    Reply Request(const std::string &text);
    int Unload();

    // The raw entry points, for calls with unusual arguments.
    shiori_load_fn load = nullptr;
    shiori_request_fn request = nullptr;
    shiori_unload_fn unload = nullptr;

private:
    void *handle_ = nullptr;
};

// A malloc block holding exactly these bytes (never null, even when empty).
shiori_block Block(const std::string &bytes);

// A ghost directory of its own under the temporary directory, removed at
// the end.  path() carries the trailing separator, as hosts pass it.
class Ghost {
public:
    explicit Ghost(const std::string &script = "", const std::string &nameHint = "ghost");
    ~Ghost();
    const std::string &path() const { return path_; }
    std::string dir() const { return path_.substr(0, path_.size() - 1); }
    void Write(const std::string &relative, const std::string &content) const;
    std::string Read(const std::string &relative) const;
    std::string Console() const { return Read("ruby_console.txt"); }

private:
    std::string path_;
};

// Milliseconds that fn takes.
template <class Fn>
double ElapsedMs(Fn &&fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The Ruby fixture of a class Shiori whose three methods have these bodies.
std::string ShioriScript(const std::string &loadBody, const std::string &unloadBody,
                         const std::string &requestBody, const std::string &prelude = "");

// Threads of this process now.
std::size_t ThreadCount();

// Requests of a session file: blank-line separated, each sent with CR LF
// line ends and closed by the empty line, as a host sends them.
std::vector<std::string> SessionRequests(const std::string &file);

}  // namespace testing_support
