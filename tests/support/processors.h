// The processors a test's process may run on, and pinning the calling
// thread to one of them, with the system's own calls (not the platform
// layer's, which the tests check).
#pragma once

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace testing_support {

inline std::vector<int> ProcessorsOfTheProcess() {
    std::vector<int> cpus;
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process); ++cpu)
            if ((process >> cpu) & 1) cpus.push_back(cpu);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
#endif
    return cpus;
}

inline bool PinThisThread(int cpu) {
#ifdef _WIN32
    return ::SetThreadAffinityMask(::GetCurrentThread(), DWORD_PTR{1} << cpu) != 0;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#endif
}

}  // namespace testing_support
