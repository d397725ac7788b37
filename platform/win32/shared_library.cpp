// Shared libraries on Windows: LoadLibraryExW by the full path, with the
// library's own folder first on the search path for the DLLs it imports
// (LOAD_WITH_ALTERED_SEARCH_PATH, as the module loads the interpreter's).
#include "platform/shared_library.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

std::wstring Wide(std::string_view bytes, UINT codePage) {
    if (bytes.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring &wide, UINT codePage) {
    if (wide.empty()) return std::string();
    const int n = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr,
                              nullptr);
    return bytes;
}

// The full name of a loaded module.
std::wstring ModuleName(HMODULE module) {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return std::wstring();
        if (n < name.size()) return std::wstring(name.data(), n);
        name.resize(name.size() * 2);
    }
}

std::string LoadErrorText(DWORD error) {
    switch (error) {
    case ERROR_MOD_NOT_FOUND:
        return "a DLL it needs is missing";
    case ERROR_BAD_EXE_FORMAT:
        return "not a 32-bit DLL";
    case ERROR_DLL_INIT_FAILED:
        return "its start-up (DllMain) failed";
    default:
        return "could not be loaded, error " + std::to_string(error);
    }
}

}  // namespace

bool OpenSharedLibrary(std::string_view path, PathBytes bytes, SharedLibrary *library, std::string *why) {
    // A full path with backslashes only, which LOAD_WITH_ALTERED_SEARCH_PATH
    // needs ("saori/./x.dll" becomes "saori\x.dll" in the ghost's folder).
    std::wstring given = Wide(path, bytes == PathBytes::Utf8 ? CP_UTF8 : CP_ACP);
    for (wchar_t &c : given)
        if (c == L'/') c = L'\\';
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(file.size()), file.data(), nullptr);
        if (n == 0) {
            file = given;
            break;
        }
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(n);
    }
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *why = "not found";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "not a file";
        return false;
    }
    // No dialog box for a DLL that cannot be loaded: the failure is the
    // script's to read.
    DWORD previousMode = 0;
    const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = ::GetLastError();
    if (modeSet) ::SetThreadErrorMode(previousMode, nullptr);
    if (module == nullptr) {
        *why = LoadErrorText(error);
        return false;
    }
    std::wstring name = ModuleName(module);
    if (name.empty()) name = file;
    const std::size_t slash = name.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".\\") : name.substr(0, slash + 1);
    library->handle = module;
    library->folder = Narrow(folder, CP_ACP);
    library->folderUtf8 = Narrow(folder, CP_UTF8);
    return true;
}

void *SharedLibraryFunction(const SharedLibrary &library, const char *name) {
    // GetProcAddress looks at the module's own export table only.
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library.handle), name));
}

void CloseSharedLibrary(SharedLibrary *library) {
    if (library->handle != nullptr) ::FreeLibrary(static_cast<HMODULE>(library->handle));
    library->handle = nullptr;
}

}  // namespace platform
