// What the several-ghosts tests on Windows and their host program
// (several_ghosts_host.cpp) share: ghost folders that carry a copy of the
// module and the helper, the helper processes of this process, and the
// ghost they run.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace several_ghosts {

using testing_support::Ghost;
using testing_support::ProgramFolder;

inline void Copy(const std::string &from, const std::string &to) {
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) throw std::runtime_error("cannot copy " + from + " to " + to);
}

inline bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A ghost folder with a copy of the module, the stand-in interpreter (or
// none, for the interpreter on the search path) and the helper beside it,
// as a ghost of its own would carry them.
class GhostWithModule {
public:
    explicit GhostWithModule(const std::string &script = testing_support::ShioriScript("true", "true", "text"),
                             bool standIn = true, const std::string &moduleFile = SHIORI_RUBY_MODULE)
        : ghost_(script, "several") {
        Copy(ProgramFolder() + moduleFile, module());
        if (standIn) Copy(ProgramFolder() + "stand-in\\msvcrt-ruby310.dll", ghost_.path() + "msvcrt-ruby310.dll");
        Copy(ProgramFolder() + "shiori-ruby-helper.exe", ghost_.path() + "shiori-ruby-helper.exe");
    }
    std::string module() const { return ghost_.path() + "shiori-ruby.dll"; }
    const Ghost &ghost() const { return ghost_; }

private:
    Ghost ghost_;
};

// The helper processes this process started.
inline std::vector<DWORD> Helpers() {
    std::vector<DWORD> helpers;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiA(entry.szExeFile, "shiori-ruby-helper.exe") == 0)
            helpers.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return helpers;
}

inline bool GoneWithin(DWORD pid, DWORD milliseconds) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    const bool gone = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

// Puts the real interpreter that the build placed beside the tests
// (ruby\bin\ and ruby\lib\) first on PATH, which the helpers inherit, and
// answers its folder; "" without one.
inline std::string PutRealInterpreterOnPath() {
    const std::string bin = ProgramFolder() + "ruby\\bin";
    if (testing_support::RealInterpreterDll().empty()) return "";
    char path[32768] = "";
    GetEnvironmentVariableA("PATH", path, sizeof path);
    SetEnvironmentVariableA("PATH", (bin + ";" + path).c_str());
    return bin;
}

// A ghost that answers "NAME:" and the request, "pid" with the process it
// runs in, and "slow" by writing the file `inside` in its folder and then
// sleeping inside the call.
inline std::string NamedScript(const std::string &name) {
    return testing_support::ShioriScript(
        "true", "true",
        "case text when 'pid' then Process.pid.to_s "
        "when 'slow' then File.write(File.join(__dir__, 'inside'), ''); sleep 600 "
        "else NAME + ':' + text end",
        "NAME = '" + name + "'\n");
}

}  // namespace several_ghosts
