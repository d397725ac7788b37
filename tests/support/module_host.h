// Test-side host: loads a built module through module_client and calls it
// through the public header, with the block convention a real host follows
// on the platform (malloc blocks on POSIX, GlobalAlloc blocks on Windows).
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "include/shiori_module.h"
#include "module_client/module_client.h"

namespace testing_support {

// The module's fixed replies.
inline const std::string kDefaultReply("SHIORI/2.0 204 No Content\r\n\r\n");
inline const std::string kErrorReply("SHIORI/3.0 500 Internal Server Error\r\n\r\n");

// A prelude for ShioriScript: the ghost answers without the pause.  Ghosts
// of cases that make many calls take it, unless the pause is what they test.
inline const std::string kNoPause("class Shiori\n  PAUSE_MS = 0\nend\n");

class ModuleHost {
public:
    // Throws std::runtime_error when the module cannot be opened.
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
    std::unique_ptr<module_client::Module> module_;
};

// A request block holding exactly these bytes (never null, even when empty),
// made as module_client makes them: malloc on POSIX, GlobalAlloc(GPTR) with a
// zero byte after the bytes on Windows.
shiori_block Block(const std::string &bytes);

// A ghost directory of its own under the temporary directory, removed at
// the end.  path() carries the trailing separator, as hosts pass it: "/" on
// POSIX, a backslash on Windows (C:\Temp\shiori-ghost-1\, under Wine too).
class Ghost {
public:
    explicit Ghost(const std::string &script = "", const std::string &nameHint = "ghost");
    ~Ghost();
    const std::string &path() const { return path_; }
    std::string dir() const { return path_.substr(0, path_.size() - 1); }
    void Write(const std::string &relative, const std::string &content) const;
    std::string Read(const std::string &relative) const;
    // The console's text.  Its lines end in CR LF on Windows, where the
    // interpreter writes it in text mode; this gives them as LF, as on POSIX.
    std::string Console() const;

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

// Whether `part` occurs in `text`.
inline bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Loads ghosts[i] into hosts[i] from two threads released at the same
// instant, and gives each load's verdict.
std::array<int, 2> LoadAtTheSameInstant(ModuleHost (&hosts)[2], const Ghost (&ghosts)[2]);

// Threads of this process now.
std::size_t ThreadCount();

// Whether this process holds the file open: on POSIX a descriptor of it, on
// Windows a handle that keeps it from being opened for exclusive use.
bool HeldOpen(const std::string &file);

// Memory this process holds for data now, in bytes: on POSIX the heap's bytes
// in use (mmap'ed blocks included), on Windows the committed private pages
// (Wine reports a process's PrivateUsage as 0, so the pages are counted).
std::size_t BytesInUse();

// The folder of the running test program, with its trailing separator.
std::string ProgramFolder();

#ifdef _WIN32
// The name of the real interpreter's DLL that the build placed beside the
// tests in ruby\bin\ (msvcrt-ruby3X0.dll, by its version), or "" without one.
std::string RealInterpreterDll();
#endif

// Requests of a session file: blank-line separated, each sent with CR LF
// line ends and closed by the empty line, as a host sends them.
std::vector<std::string> SessionRequests(const std::string &file);

}  // namespace testing_support
