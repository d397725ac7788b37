// Shared libraries that the module loads on a script's behalf (plugins),
// and the process-wide state that such a library may change behind the
// module's back.  On Windows a library is loaded with LoadLibraryExW and its
// own folder first on the search path for what it imports; elsewhere with
// dlopen.
#pragma once

#include <clocale>
#include <cfenv>
#include <string>
#include <string_view>

namespace platform {

struct SharedLibrary {
    void *handle = nullptr;
    // The folder that holds the library, with its trailing separator: in the
    // system's narrow encoding (the ANSI code page on Windows, the bytes of
    // the name elsewhere), and in UTF-8.
    std::string folder;
    std::string folderUtf8;
};

// How the bytes of a library's path are to be read.
enum class PathBytes {
    System,  // the system's narrow encoding (the ANSI code page on Windows)
    Utf8,
};

// Loads the library at `path`, a full path.  False, with why in one short
// phrase ("not found", "a library it needs is missing: ..."), when it
// cannot.  A library loaded already answers the same handle again, and
// counts one more load: close it once for every open.
bool OpenSharedLibrary(std::string_view path, PathBytes bytes, SharedLibrary *library, std::string *why);

// The function the library itself exports under `name`, or null; one that
// only a library it imports exports is not its own.
void *SharedLibraryFunction(const SharedLibrary &library, const char *name);

// Releases one load; the library's handle is no longer the caller's.
void CloseSharedLibrary(SharedLibrary *library);

// Keeps the process-wide state that a library's code may change and never
// set back (the C runtime's locale, which a plugin built with the Microsoft
// runtime sets to its own in its load; the floating-point environment):
// what it was when this was made is put back when this ends.
class ProcessStateKept {
public:
    ProcessStateKept();
    ~ProcessStateKept();
    ProcessStateKept(const ProcessStateKept &) = delete;
    ProcessStateKept &operator=(const ProcessStateKept &) = delete;

private:
    std::string locale_;
    bool haveLocale_ = false;
    std::fenv_t environment_{};
    bool haveEnvironment_ = false;
};

}  // namespace platform
