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

std::string module_beside(std::string_view exe_path) {
    const std::size_t slash = exe_path.rfind('/');
    std::string path = slash == std::string_view::npos ? std::string("./") : std::string(exe_path.substr(0, slash + 1));
    path.append(kDefaultModuleName);
    return path;
}

}  // namespace shiori_host
