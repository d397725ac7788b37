// The binding's resolved side, for Windows: the module links no
// interpreter.  When the ghost starts, Bind() finds the interpreter's DLL
// and takes every function of the table from it by name.  No interpreter
// header is included: nothing here depends on one interpreter's layout.
//
// Where it looks, in this order, for each name of the x86 family:
//   1. <folder of this module's DLL>\ruby\bin\: a Ruby carried by the ghost,
//      laid out as an installation (bin\ beside lib\ruby\3.x.0\, where the
//      interpreter finds its library relative to its own DLL);
//   2. the folder of this module's DLL;
//   3. the DLL search path: an installed Ruby whose bin\ is on PATH.
// A DLL of the family that is already loaded in the process is taken as it
// is, and none other: a second interpreter in one process cannot work.
//
// The installers put the toolchain DLLs that the interpreter and its
// extensions import (libgmp, libssp, zlib and the like) in
// bin\ruby_builtin_dlls\, named by a manifest there as the private
// assembly ruby_builtin_dlls.  Only ruby.exe's manifest (and from 3.4 the
// interpreter DLL's) names that assembly, so in a host's process nothing
// would find them: the worker, which loads the interpreter and the
// extensions that the script requires, keeps a context made from that
// manifest active from the DLL's load on.
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/ruby_api.h"

namespace script::ruby {
namespace {

// The interpreter DLLs of x86 CRuby 3.x for Windows (built against
// msvcrt), oldest first: the functions the table takes are the same in each.
constexpr const char *kInterpreterNames[] = {"msvcrt-ruby310.dll", "msvcrt-ruby320.dll",
                                             "msvcrt-ruby330.dll", "msvcrt-ruby340.dll"};
constexpr const char kCarriedRubyBin[] = "ruby\\bin\\";
constexpr const char kBuiltinDllsManifest[] = "ruby_builtin_dlls\\ruby_builtin_dlls.manifest";

// Written once, on the worker, before g_bound is set; host threads read
// them only after they saw g_bound set (whether an interpreter runs).
Functions g_api;
HMODULE g_interpreter = nullptr;
std::atomic<bool> g_bound{false};

// The folder part of a path to a file of an ASCII name, with its trailing
// backslash (the last 0x5C byte is then a separator, never the trail byte
// of a code page 932 character); empty for a bare name.
std::string FolderPart(const std::string &path) {
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder holding this module's DLL, with its trailing backslash; empty
// when it cannot be had.
std::string ModuleFolder() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(reinterpret_cast<void *>(&ModuleFolder)), &self))
        return std::string();
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return FolderPart(path);
}

template <class T>
T Resolve(HMODULE dll, const char *name) {
    return reinterpret_cast<T>(reinterpret_cast<void *>(::GetProcAddress(dll, name)));
}

// Fills a table from one DLL; the name of the first entry it lacks, or null.
const char *FillFrom(HMODULE dll, Functions *api) {
#define SHIORI_RUBY_RESOLVE_FUNCTION(result, name, parameters)                       \
    api->name = Resolve<result(*) parameters>(dll, #name);                           \
    if (api->name == nullptr) return #name;
    SHIORI_RUBY_FUNCTIONS(SHIORI_RUBY_RESOLVE_FUNCTION)
#undef SHIORI_RUBY_RESOLVE_FUNCTION
    // For a variable, GetProcAddress gives its address.
#define SHIORI_RUBY_RESOLVE_VARIABLE(name)                                           \
    api->name = Resolve<VALUE *>(dll, #name);                                        \
    if (api->name == nullptr) return #name;
    SHIORI_RUBY_VARIABLES(SHIORI_RUBY_RESOLVE_VARIABLE)
#undef SHIORI_RUBY_RESOLVE_VARIABLE
    return nullptr;
}

// An interpreter DLL of the family already in the process, or null.
HMODULE LoadedInterpreter() {
    for (const char *name : kInterpreterNames)
        if (HMODULE dll = ::GetModuleHandleA(name)) return dll;
    return nullptr;
}

struct Candidate {
    std::string file;   // what LoadLibraryExA is given
    std::string shown;  // how the report names it
    bool fullPath;
};

std::vector<Candidate> Candidates() {
    std::vector<Candidate> candidates;
    const std::string folder = ModuleFolder();
    if (!folder.empty()) {
        for (const char *name : kInterpreterNames) {
            std::string file = folder + kCarriedRubyBin + name;
            candidates.push_back({file, file, true});
        }
        for (const char *name : kInterpreterNames) {
            std::string file = folder + name;
            candidates.push_back({file, file, true});
        }
    }
    for (const char *name : kInterpreterNames)
        candidates.push_back({name, std::string(name) + " on the DLL search path", false});
    return candidates;
}

// The folder of a candidate's file with its trailing backslash: its own
// path's, or where the DLL search finds it; empty when it is nowhere.
std::string FolderOf(const Candidate &candidate) {
    if (candidate.fullPath) return FolderPart(candidate.file);
    char found[MAX_PATH] = "";
    DWORD n = ::SearchPathA(nullptr, candidate.file.c_str(), nullptr, MAX_PATH, found, nullptr);
    return n == 0 || n >= MAX_PATH ? std::string() : FolderPart(found);
}

// The context that finds the toolchain DLLs beside an interpreter, active
// on this thread while the interpreter's DLL loads, and for good once it
// is the one bound.
class BuiltinDlls {
public:
    explicit BuiltinDlls(const std::string &folder) {
        if (folder.empty()) return;
        const std::string manifest = folder + kBuiltinDllsManifest;
        if (::GetFileAttributesA(manifest.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        ACTCTXA source{};
        source.cbSize = sizeof(source);
        source.lpSource = manifest.c_str();
        context_ = ::CreateActCtxA(&source);
        if (context_ != INVALID_HANDLE_VALUE && !::ActivateActCtx(context_, &cookie_)) {
            ::ReleaseActCtx(context_);
            context_ = INVALID_HANDLE_VALUE;
        }
    }
    BuiltinDlls(const BuiltinDlls &) = delete;
    BuiltinDlls &operator=(const BuiltinDlls &) = delete;
    ~BuiltinDlls() {
        if (context_ == INVALID_HANDLE_VALUE || kept_) return;
        ::DeactivateActCtx(0, cookie_);
        ::ReleaseActCtx(context_);
    }
    void Keep() { kept_ = true; }

private:
    HANDLE context_ = INVALID_HANDLE_VALUE;
    ULONG_PTR cookie_ = 0;
    bool kept_ = false;
};

// Why a DLL could not be loaded.  For a file that exists, "module not
// found" means that a DLL it imports is missing.
std::string LoadErrorText(DWORD error, bool fileExists) {
    switch (error) {
    case ERROR_MOD_NOT_FOUND:
        return fileExists ? "a DLL it needs is missing" : "not found";
    case ERROR_BAD_EXE_FORMAT:
        return "not a 32-bit DLL";
    default:
        return "could not be loaded, error " + std::to_string(error);
    }
}

bool Adopt(HMODULE dll, bool loadedHere, const std::string &shown, std::string *tried) {
    Functions api;
    if (const char *missing = FillFrom(dll, &api)) {
        *tried += shown + " (lacks " + missing + ")";
        if (loadedHere) ::FreeLibrary(dll);
        return false;
    }
    g_api = api;
    g_interpreter = dll;
    g_bound.store(true, std::memory_order_release);
    return true;
}

}  // namespace

const Functions &Api() { return g_api; }

bool Bind(std::string *failure) {
    if (g_bound.load(std::memory_order_acquire)) return true;
    std::string tried;
    if (HMODULE loaded = LoadedInterpreter()) {
        char path[MAX_PATH] = "";
        ::GetModuleFileNameA(loaded, path, MAX_PATH);
        if (Adopt(loaded, false, std::string(path) + " (already loaded)", &tried)) return true;
    } else {
        for (const Candidate &candidate : Candidates()) {
            // A DLL loaded by its full path resolves its own imports (and
            // the interpreter's extension DLLs theirs) from its own folder.
            if (!tried.empty()) tried += ", ";
            if (candidate.fullPath &&
                ::GetFileAttributesA(candidate.file.c_str()) == INVALID_FILE_ATTRIBUTES) {
                tried += candidate.shown + " (not found)";
                continue;
            }
            const std::string folder = FolderOf(candidate);
            BuiltinDlls builtinDlls(folder);
            HMODULE dll = ::LoadLibraryExA(candidate.file.c_str(), nullptr,
                                           candidate.fullPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
            if (dll == nullptr) {
                tried += candidate.shown + " (" + LoadErrorText(::GetLastError(), !folder.empty()) + ")";
                continue;
            }
            if (Adopt(dll, true, candidate.shown, &tried)) {
                builtinDlls.Keep();
                return true;
            }
        }
    }
    if (failure != nullptr)
        *failure = "The ghost did not start: no usable Ruby interpreter DLL was found; tried " + tried + ".";
    return false;
}

bool InterpreterSetUpInProcess() {
    if (g_bound.load(std::memory_order_acquire)) return *g_api.rb_cObject != 0;
    HMODULE loaded = LoadedInterpreter();
    if (loaded == nullptr) return false;
    auto *object = Resolve<const VALUE *>(loaded, "rb_cObject");
    return object != nullptr && *object != 0;
}

namespace {

// ANSI code page text as UTF-8, through the system's own tables.
std::string AnsiToUtf8(const std::string &text) {
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) return text;
    std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), utf16.data(), wide);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return text;
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

// The interpreter's library folder, as the interpreter itself finds it:
// lib\ruby\X.Y.0\ in its DLL's folder, or in the folder above when that
// one is named bin; X.Y from the DLL's name (msvcrt-ruby310.dll: 3.1).
std::string LibraryFolder() {
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(g_interpreter, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    const std::string file(path, n);
    std::string folder = file.substr(0, file.find_last_of("\\/") + 1);
    const std::size_t name = folder.size();
    const std::size_t parent = folder.find_last_of("\\/", name >= 2 ? name - 2 : 0);
    if (parent != std::string::npos && name - parent == 5 && ::lstrcmpiA(folder.substr(parent + 1, 3).c_str(), "bin") == 0)
        folder.resize(parent + 1);
    const std::size_t digits = file.find("ruby", name);
    if (digits == std::string::npos || digits + 7 > file.size()) return std::string();
    return folder + "lib\\ruby\\" + file[digits + 4] + "." + file[digits + 5] + ".0\\";
}

}  // namespace

Folder MissingLibrary() {
    if (!g_bound.load(std::memory_order_acquire)) return Folder{};
    const std::string folder = LibraryFolder();
    if (folder.empty()) return Folder{};
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Folder{};
    return Folder{folder, AnsiToUtf8(folder)};
}

void SetUpProcess(int *argc, char ***argv) { g_api.ruby_sysinit(argc, argv); }

}  // namespace script::ruby
