// The system's own words for the last failure of a call, as a report on
// the console gives them beside the call and the path that failed.
#include "platform/platform.h"

namespace platform {

SystemError LastSystemError() {
    const DWORD error = ::GetLastError();
    SystemError e;
    e.code = error;
    e.notFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    // The user's language, in the ANSI code page: the code page that the
    // paths beside it are in.
    char *text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<char *>(&text), 0, nullptr);
    if (length != 0 && text != nullptr) {
        e.text.assign(text, length);
        ::LocalFree(text);
    }
    // One line, without the full stop and line end it closes with.
    for (char &c : e.text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!e.text.empty() && (e.text.back() == ' ' || e.text.back() == '.')) e.text.pop_back();
    e.text += e.text.empty() ? "Windows error " + std::to_string(error) : " (Windows error " + std::to_string(error) + ")";
    return e;
}

}  // namespace platform
