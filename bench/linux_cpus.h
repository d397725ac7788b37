// The CPUs a Linux benchmark may use, and pinning the calling thread to one
// of them: the driver's placements and the call costs' cache-line trip.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace bench {

// The CPUs this process may run on, in order.
inline std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Threads inherit their creator's CPU mask: pinning the calling thread
// before it makes a thread (the module's worker at load()) pins that too.
inline bool PinCallingThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace bench
