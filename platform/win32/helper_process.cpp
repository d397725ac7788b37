// Helper processes on Windows: two anonymous pipes whose helper's ends alone
// are inheritable, and an unnamed section of shared memory, handed to the
// new process through an explicit list of the handles it may inherit, so
// that nothing else of the host's crosses;
// the helper runs in a job object of its own that kills it when the job's
// last handle (the starter's) closes, at the starter's exit, crash or kill.
#include "platform/helper_process.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

HANDLE Handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t Value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Each field has its own value for empty, -1 for the pipe ends and 0 for the job, while 0 is never
// closed whichever is given. The field is set to its empty value afterwards, so a second call
// closes nothing.
void CloseValue(std::intptr_t &value, std::intptr_t none) {
    if (value != none && value != 0) ::CloseHandle(Handle(value));
    value = none;
}

// Must run before any cleanup: a CloseHandle in between may replace the thread's last error, and
// the text would then describe the wrong failure.
std::string LastError(const std::string &what) { return what + ": " + LastSystemError().text; }

// Quoted for the C runtime's reading of a command line: backslashes before
// a quote doubled, quotes escaped.
std::string Quoted(const std::string &text) {
    // Backslashes are held back and counted, since how many must be written depends on the
    // character that follows the run.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before an ordinary character the run is written as it was. Before a quote it is doubled,
        // plus one backslash for the quote itself: one backslash and a quote become three
        // backslashes and a quote.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // A run at the end stands before the closing quote, so it is doubled too. Otherwise a folder
    // name ending in a backslash would escape that quote and swallow the next argument.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// A pipe whose ends are not inheritable; the helper's end is made so once
// the list of handles to inherit names it.
bool MakePipe(HANDLE &read, HANDLE &write) {
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // The last argument suggests a buffer of 1 MiB; the system may choose another size.
    return ::CreatePipe(&read, &write, &plain, 1 << 20) != 0;
}

// The shared memory: a section of the paging file with no name, so that
// only a process given its handle can map it; null when none can be had
// (the pipes then carry everything).
HANDLE MakeSharedSection() {
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // The size is widened to 64 bits because the call takes it as two 32-bit halves, and shifting
    // a 32-bit value by 32 would be undefined.
    const unsigned long long bytes = kSharedAreaBytes;
    return ::CreateFileMappingA(INVALID_HANDLE_VALUE, &plain, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                static_cast<DWORD>(bytes), nullptr);
}

char *MapShared(HANDLE section) {
    return static_cast<char *>(::MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSharedAreaBytes));
}

}  // namespace

// Looks up the module that contains this very function, so that inside a DLL the answer is the
// DLL's path and not the host program's. The lookup takes no reference, so there is none to
// release. Empty when the system cannot tell.
std::string ThisModuleFile() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(reinterpret_cast<void *>(&ThisModuleFile)), &self))
        return std::string();
    std::vector<char> name(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(self, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::string();
        // A length equal to the buffer's size means that the name was cut off, so only a shorter
        // one is complete. The buffer doubles until the name fits: 260, 520, 1040 and so on.
        if (length < name.size()) return std::string(name.data(), length);
        name.resize(name.size() * 2);
    }
}

bool IsFile(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// With the file C:\app\module.dll and the name tool this gives C:\app\tool.exe; a file without a
// separator gives just tool.exe. Whether the program exists is not checked here.
std::string ProgramBeside(const std::string &file, const std::string &name) {
    const std::size_t separator = file.find_last_of("\\/");
    return (separator == std::string::npos ? std::string() : file.substr(0, separator + 1)) + name + ".exe";
}

// On success the link owns the process, the job, this side's two pipe ends and the mapped view,
// which EndHelper gives back. On failure the link is left untouched and error says which step
// failed.
bool StartHelper(const std::string &program, const std::string &argument, HelperLink &helper,
                 std::string &error) {
    HANDLE toHelperRead = nullptr, toHelperWrite = nullptr, fromHelperRead = nullptr, fromHelperWrite = nullptr;
    if (!MakePipe(toHelperRead, toHelperWrite)) {
        error = LastError("no pipe could be made");
        return false;
    }
    if (!MakePipe(fromHelperRead, fromHelperWrite)) {
        error = LastError("no pipe could be made");
        ::CloseHandle(toHelperRead);
        ::CloseHandle(toHelperWrite);
        return false;
    }
    HANDLE section = MakeSharedSection();
    // The section stands last, so that a count of 2 leaves it out when there is none.
    HANDLE inherited[3] = {toHelperRead, fromHelperWrite, section};
    const DWORD inheritedCount = section != nullptr ? 3 : 2;
    HANDLE job = nullptr;
    PROCESS_INFORMATION process{};
    bool started = false;
    // The first call, without a list, only reports how many bytes a list with one attribute takes.
    SIZE_T listBytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<char> listRoom(listBytes);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listRoom.data());
    // Inherited handles keep their values in the new process, so plain decimal numbers are enough
    // to pass them on. Their order, read end, write end, section, is the one AttachToStarter
    // expects; a missing section is written as 0.
    std::string commandLine = Quoted(program) + " " + Quoted(argument) + " " +
                              std::to_string(static_cast<unsigned long>(Value(toHelperRead))) + " " +
                              std::to_string(static_cast<unsigned long>(Value(fromHelperWrite))) + " " +
                              std::to_string(static_cast<unsigned long>(Value(section)));
    // The body runs once; a break leaves it for the cleanup below, which success and failure
    // share.
    do {
        if (!::SetHandleInformation(toHelperRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
            !::SetHandleInformation(fromHelperWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
            (section != nullptr && !::SetHandleInformation(section, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))) {
            error = LastError("the helper's pipes could not be handed over");
            break;
        }
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &listBytes) ||
            !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                         inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
            error = LastError("the helper's list of handles could not be made");
            break;
        }
        // The job's handle is neither inheritable nor in the list. A copy in the helper would keep
        // the job open after the starter has gone, and the helper would live on.
        job = ::CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job == nullptr ||
            !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            error = LastError("no job object could hold the helper");
            break;
        }
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = list;
        // Suspended until it is in the job, so that no part of it runs
        // outside.
        if (!::CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                              CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                              &startup.StartupInfo, &process)) {
            error = LastError("the helper " + program + " could not be started");
            break;
        }
        // Until this succeeds, closing the job would not end the process, so a failure here has to
        // terminate it directly.
        if (!::AssignProcessToJobObject(job, process.hProcess)) {
            error = LastError("the helper could not be put in its job object");
            ::TerminateProcess(process.hProcess, 1);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
            break;
        }
        ::ResumeThread(process.hThread);
        ::CloseHandle(process.hThread);
        started = true;
    } while (false);
    ::DeleteProcThreadAttributeList(list);
    ::CloseHandle(toHelperRead);
    ::CloseHandle(fromHelperWrite);
    // The view keeps the section as long as it is mapped.
    char *area = started && section != nullptr ? MapShared(section) : nullptr;
    if (section != nullptr) ::CloseHandle(section);
    if (!started) {
        ::CloseHandle(toHelperWrite);
        ::CloseHandle(fromHelperRead);
        if (job != nullptr) ::CloseHandle(job);
        return false;
    }
    // The starter's copies of the helper's pipe ends are closed by now. If it kept the write end,
    // its reads would never fail after the helper ended, but wait forever.
    helper.process = Value(process.hProcess);
    helper.output = Value(toHelperWrite);
    helper.input = Value(fromHelperRead);
    helper.job = Value(job);
    helper.shared = area;
    helper.sharedBytes = area != nullptr ? kSharedAreaBytes : 0;
    return true;
}

// Runs in the helper and reads the three numbers StartHelper put at the end of the command line.
// After the program and one argument they begin at index 2, so argc must be 5. The link is not
// touched unless all three are accepted.
bool AttachToStarter(int argc, char **argv, int first, HelperLink &starter) {
    if (argc != first + 3) return false;
    std::intptr_t values[3];
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        values[i] = static_cast<std::intptr_t>(std::strtoul(argv[first + i], &end, 10));
        // Refuses an empty argument and one with anything after the digits, such as 12x.
        if (end == argv[first + i] || *end != '\0') return false;
        // The section's handle is 0 when the starter had none to give.
        if (i == 2 && values[i] == 0) continue;
        DWORD flags = 0;
        // Fails when the number is not an open handle in this process, for example when the
        // program was started by hand.
        if (!::GetHandleInformation(Handle(values[i]), &flags)) return false;
        // Nothing that the helper's ghost starts inherits them.
        ::SetHandleInformation(Handle(values[i]), HANDLE_FLAG_INHERIT, 0);
    }
    starter.process = 0;
    starter.input = values[0];
    starter.output = values[1];
    if (values[2] != 0) {
        starter.shared = MapShared(Handle(values[2]));
        starter.sharedBytes = starter.shared != nullptr ? kSharedAreaBytes : 0;
        ::CloseHandle(Handle(values[2]));
    }
    return true;
}

bool SendOverLink(const HelperLink &link, const void *data, std::size_t size) {
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB. After a
        // failure, part of the data may already have been sent.
        const DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
        DWORD written = 0;
        if (!::WriteFile(Handle(link.output), at, chunk, &written, nullptr) || written == 0) return false;
        at += written;
        size -= written;
    }
    return true;
}

bool ReceiveOverLink(const HelperLink &link, void *data, std::size_t size) {
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
        DWORD got = 0;
        // A pipe read may bring fewer bytes than asked for, hence the loop. It fails once the
        // other side has closed its end and the pipe is empty; data may then be partly filled.
        if (!::ReadFile(Handle(link.input), at, chunk, &got, nullptr) || got == 0) return false;
        at += got;
        size -= got;
    }
    return true;
}

// Polls without sleeping, at least once even for 0 microseconds. A broken pipe also answers true,
// so that the caller goes on to read and meets the failure there.
bool SpinForInput(const HelperLink &link, unsigned microseconds) {
    LARGE_INTEGER frequency, now, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&now);
    // Multiplying first keeps the precision: at 10,000,000 ticks a second, 50 microseconds are 500
    // ticks.
    end.QuadPart = now.QuadPart + frequency.QuadPart * microseconds / 1000000;
    do {
        DWORD available = 0;
        if (!::PeekNamedPipe(Handle(link.input), nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return true;
        ::QueryPerformanceCounter(&now);
    } while (now.QuadPart < end.QuadPart);
    return false;
}

// The pipes are closed first, so that a helper waiting for input sees its end and can leave by
// itself within graceMs. The answer is a phrase telling how it ended.
std::string EndHelper(HelperLink &helper, bool kill, unsigned graceMs) {
    CloseValue(helper.output, -1);
    CloseValue(helper.input, -1);
    if (helper.shared != nullptr) ::UnmapViewOfFile(helper.shared);
    helper.shared = nullptr;
    helper.sharedBytes = 0;
    if (!helper.Running()) {
        CloseValue(helper.job, 0);
        return "had not started";
    }
    HANDLE process = Handle(helper.process);
    helper.process = 0;
    // With kill set, the wait of 0 only asks whether the helper has ended already; if so, its own
    // exit status is still reported.
    bool ended = ::WaitForSingleObject(process, kill ? 0 : graceMs) == WAIT_OBJECT_0;
    if (!ended) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 0;
    const bool known = ::GetExitCodeProcess(process, &code) != 0;
    ::CloseHandle(process);
    // Closing the job ends whatever of it still runs.
    CloseValue(helper.job, 0);
    // After a forced end the code would be the 1 given to TerminateProcess, which says nothing
    // about the helper, so it is left out.
    if (!ended) return "was ended";
    return known ? "exited with status " + std::to_string(code) : "ended";
}

}  // namespace platform
