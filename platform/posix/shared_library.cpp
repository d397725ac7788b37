// Shared libraries on POSIX: dlopen, and dladdr to tell a library's own
// functions from those of the libraries it imports.
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

namespace platform {
namespace {

std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? std::string("./") : std::string(path.substr(0, slash + 1));
}

}  // namespace

bool OpenSharedLibrary(std::string_view path, PathBytes, SharedLibrary *library, std::string *why) {
    const std::string file(path);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        *why = "not found";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "not a file";
        return false;
    }
    ::dlerror();
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = ::dlerror();
        *why = std::string("could not be loaded: ") + (text != nullptr ? text : "no reason given");
        return false;
    }
    library->handle = handle;
    library->folder = FolderOf(path);
    library->folderUtf8 = library->folder;
    return true;
}

void *SharedLibraryFunction(const SharedLibrary &library, const char *name) {
    void *function = ::dlsym(library.handle, name);
    if (function == nullptr) return nullptr;
    // dlsym also searches what the library imports; only the library's own
    // export counts: the one that lies in the object its handle maps.
    Dl_info found{};
    link_map *own = nullptr;
    if (::dladdr(function, &found) == 0 || ::dlinfo(library.handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(own->l_addr) == found.dli_fbase ? function : nullptr;
}

void CloseSharedLibrary(SharedLibrary *library) {
    if (library->handle != nullptr) ::dlclose(library->handle);
    library->handle = nullptr;
}

}  // namespace platform
