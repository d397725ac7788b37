// What the steps of one request cost by themselves, for telling where the
// module's time goes beyond the bridge floor: the platform calls of the
// channel, the checks the worker makes at every call, the reply's block,
// and a cache line handed between two processors and back (what each
// piece of memory that both threads write costs a call that crosses
// them).  Each figure is the median, over batches, of one call's time, in
// nanoseconds.  Prints figures only.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "bench/linux_cpus.h"
#include "platform/platform.h"

namespace {

// Median over batches of the time of one call of `step`: `batches` batches
// of `calls` calls each (a single call for steps that take tens of
// microseconds).
double NsPerCall(const std::function<void()> &step, int calls = 1000, int batches = 200) {
    std::vector<double> perCall;
    for (int b = 0; b < batches; ++b) {
        const std::int64_t t0 = bench::NowNs();
        for (int i = 0; i < calls; ++i) step();
        perCall.push_back(static_cast<double>(bench::NowNs() - t0) / calls);
    }
    return bench::Median(perCall);
}

// One atomic written by each side in turn, both spinning: a cache line's
// trip to the other processor and back.
double LineRoundTripNs(int callerCpu, int peerCpu) {
    std::atomic<int> turn{0};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        bench::PinCallingThread(peerCpu);
        while (!stop.load(std::memory_order_relaxed))
            if (turn.load(std::memory_order_acquire) == 1) turn.store(0, std::memory_order_release);
            else platform::CpuRelax();
    });
    bench::PinCallingThread(callerCpu);
    const double ns = NsPerCall([&] {
        turn.store(1, std::memory_order_release);
        while (turn.load(std::memory_order_acquire) != 0) platform::CpuRelax();
    });
    stop.store(true);
    peer.join();
    return ns;
}

struct Row {
    const char *name;
    double ns;
};

}  // namespace

int main() {
    std::vector<Row> rows;
    const platform::UINT kind = platform::RegisterWindowMessageA("shiori-bench-call-costs");
    platform::MSG msg{};
    rows.push_back({"PostThreadMessageA + PeekMessageA, own queue", NsPerCall([&] {
                        platform::PostThreadMessageA(platform::GetCurrentThreadId(), kind, 0, 0);
                        platform::PeekMessageA(&msg, nullptr, 0, 0, platform::kPmRemove);
                    })});
    rows.push_back({"PeekMessageA, empty queue", NsPerCall([&] {
                        platform::PeekMessageA(&msg, nullptr, 0, 0, platform::kPmRemove);
                    })});
    platform::HANDLE event = platform::CreateEventA(nullptr, true, false, nullptr);
    rows.push_back({"SetEvent, nobody waiting", NsPerCall([&] { platform::SetEvent(event); })});
    rows.push_back({"SetEvent + WaitForSingleObject + ResetEvent", NsPerCall([&] {
                        platform::SetEvent(event);
                        platform::WaitForSingleObject(event, platform::kInfinite);
                        platform::ResetEvent(event);
                    })});
    platform::CloseHandle(event);
    rows.push_back({"sigaction(SIGCHLD) read, the worker's check", NsPerCall([] {
                        struct sigaction now {};
                        sigaction(SIGCHLD, nullptr, &now);
                    })});
    rows.push_back({"GlobalAlloc(64) + copy + GlobalFree, a reply", NsPerCall([] {
                        static const char bytes[64] = "SHIORI/3.0 200 OK";
                        void *block = platform::GlobalAlloc(0, sizeof bytes);
                        std::memcpy(block, bytes, sizeof bytes);
                        platform::GlobalFree(block);
                    })});
    rows.push_back({"steady_clock::now", NsPerCall([] { (void)std::chrono::steady_clock::now(); })});
    rows.push_back({"SoleProcessor (the processors' query)", NsPerCall([] { (void)platform::SoleProcessor(); })});
    rows.push_back({"GetCurrentThreadId", NsPerCall([] { (void)platform::GetCurrentThreadId(); })});
    // The large requests' steps: the module scans a request for a NUL (the
    // script is handed the bytes before it) and copies it into the
    // interpreter; the reply's block is fresh memory.
    {
        const std::size_t bytes = std::size_t{1} << 20;
        std::string request(bytes, 'q'), into(bytes, 'i');
        rows.push_back({"memchr over 1 MiB, the NUL scan", NsPerCall([&] {
                            const void *volatile nul = std::memchr(request.data(), '\0', bytes);
                            (void)nul;
                        }, 1, 400)});
        rows.push_back({"memcpy of 1 MiB into memory already touched", NsPerCall([&] {
                            std::memcpy(into.data(), request.data(), bytes);
                        }, 1, 400)});
        rows.push_back({"GlobalAlloc(1 MiB) + copy + GlobalFree", NsPerCall([&] {
                            void *block = platform::GlobalAlloc(0, bytes);
                            std::memcpy(block, request.data(), bytes);
                            platform::GlobalFree(block);
                        }, 1, 400)});
    }
    const std::vector<int> cpus = bench::AllowedCpus();
    if (cpus.size() >= 2)
        rows.push_back({"a cache line to another CPU and back", LineRoundTripNs(cpus[cpus.size() - 2], cpus.back())});

    std::printf("| step | ns per call |\n| --- | --- |\n");
    for (const Row &row : rows) std::printf("| %s | %.1f |\n", row.name, row.ns);
    std::printf("\n");
    for (const Row &row : rows) {
        std::string key = row.name;
        std::replace_if(key.begin(), key.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        std::printf("CALL step=%s ns=%.1f\n", key.c_str(), row.ns);
    }
    return 0;
}
