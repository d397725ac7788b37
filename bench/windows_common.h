// What the Windows benchmark and its direct helper share: the clock, the
// request counts, the processors, and running a program of the build as a
// child whose standard output is read back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace winbench {

// Microseconds on the performance counter.
inline double NowUs() {
    static const double perUs = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perUs;
}

// Under Wine every request costs tens of microseconds at least: a quarter
// of the Linux counts keeps a run within minutes.  The module and the
// direct helper make as many requests of each size.
inline int CountOf(const bench::RequestSize &size) { return size.count / 4; }
inline int WarmupOf(const bench::RequestSize &size) { return size.warmup / 4; }

// Requests up to this size are compared with the bridge floor, larger ones
// with the copies and the script's own work.
constexpr std::size_t kLargestSmallRequest = 4096;

inline int CpusIn(DWORD_PTR mask) {
    int n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

// The processors this process may run on, one bit each.
inline DWORD_PTR ProcessMask() {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
    return process;
}

// The lowest and the highest processor of a mask, as one-bit masks.
inline DWORD_PTR LowestCpu(DWORD_PTR mask) { return mask & (~mask + 1); }
inline DWORD_PTR HighestCpu(DWORD_PTR mask) {
    DWORD_PTR top = 0;
    for (; mask != 0; mask &= mask - 1) top = mask & (~mask + 1);
    return top;
}

inline int CpuNumber(DWORD_PTR oneBit) {
    int n = 0;
    while (oneBit > 1) oneBit >>= 1, ++n;
    return n;
}

inline std::string ProgramFolder() {
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Runs `program` with `arguments` (already quoted as needed) and gives its
// standard output; empty when it could not be started.
inline std::string RunAndRead(const std::string &program, const std::string &arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return "";
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::string line = "\"" + program + "\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        ::CloseHandle(read);
        ::CloseHandle(write);
        return "";
    }
    ::CloseHandle(write);
    std::string out;
    char buffer[512];
    DWORD got = 0;
    while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(read);
    return out;
}

// The "R <key> <value>" lines of a child's output.
inline std::map<std::string, double> ParseReport(const std::string &out) {
    std::map<std::string, double> figures;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.size() > 2 && line[0] == 'R' && line[1] == ' ') {
            const std::size_t space = line.find(' ', 2);
            if (space != std::string::npos)
                figures[line.substr(2, space - 2)] = std::atof(line.c_str() + space + 1);
        }
        at = end + 1;
    }
    return figures;
}

}  // namespace winbench
