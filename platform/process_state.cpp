// The process-wide state kept across a plugin's calls: the same C runtime
// calls on every platform (on Windows, msvcrt.dll's, which the interpreter
// and the module share with plugins built against it).
#include "platform/shared_library.h"

namespace platform {

ProcessStateKept::ProcessStateKept() {
    // The name of every category's locale at once; a copy, since the
    // runtime's own buffer changes with the next call.
    if (const char *now = std::setlocale(LC_ALL, nullptr)) {
        locale_ = now;
        haveLocale_ = true;
    }
    haveEnvironment_ = std::fegetenv(&environment_) == 0;
}

ProcessStateKept::~ProcessStateKept() {
    if (haveLocale_) {
        const char *now = std::setlocale(LC_ALL, nullptr);
        if (now == nullptr || locale_ != now) std::setlocale(LC_ALL, locale_.c_str());
    }
    if (haveEnvironment_) std::fesetenv(&environment_);
}

}  // namespace platform
