#include "host_paths.h"

namespace shiori_host {

std::string ghost_base_directory(std::string_view dir, std::string_view cwd) {
    std::string joined;
    if (dir.empty() || dir.front() != '/') {
        joined.assign(cwd);
        joined.push_back('/');
    }
    joined.append(dir);

    // Rebuild it without "." segments and repeated slashes, which name the
    // same directory whatever links it holds ("..", which may not, stays).
    std::string base = "/";
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (!segment.empty() && segment != ".") {
            base.append(segment);
            base.push_back('/');
        }
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return base;
}

std::wstring windows_base_directory(std::wstring_view full_path) {
    std::wstring path(full_path);
    for (wchar_t &c : path)
        if (c == L'/') c = L'\\';
    // "\\server\share" and "\\?\C:" keep the two backslashes they open with;
    // a path from the root of the current drive ("\ghost") keeps its root.
    std::wstring base;
    if (path.compare(0, 2, L"\\\\") == 0) base = L"\\\\";
    else if (!path.empty() && path.front() == L'\\') base = L"\\";
    std::wstring_view rest = std::wstring_view(path).substr(base.size());
    while (!rest.empty()) {
        const std::size_t separator = rest.find(L'\\');
        const std::wstring_view segment = rest.substr(0, separator);
        if (!segment.empty() && segment != L".") {
            base.append(segment);
            base.push_back(L'\\');
        }
        rest.remove_prefix(separator == std::wstring_view::npos ? rest.size() : separator + 1);
    }
    if (base.empty()) base.push_back(L'\\');
    return base;
}

std::string module_beside(std::string_view exe_path) {
#ifdef _WIN32
    const std::size_t slash = exe_path.find_last_of("\\/");
    const char *here = ".\\";
#else
    const std::size_t slash = exe_path.rfind('/');
    const char *here = "./";
#endif
    std::string path = slash == std::string_view::npos ? std::string(here) : std::string(exe_path.substr(0, slash + 1));
    path.append(kDefaultModuleName);
    return path;
}

}  // namespace shiori_host
