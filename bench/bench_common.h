// What the driver and the helper share: clocks, order statistics, the
// request sizes, the payload, the batch shape, and the line format in which
// a child process reports its figures to the driver.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// Nanoseconds on the monotonic clock (read through the vDSO: cheap).
inline std::int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// CPU time of the whole process, every thread included (a system call).
inline std::int64_t ProcessCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

inline double NsToUs(std::int64_t ns) { return static_cast<double>(ns) / 1000.0; }

// Where a requests run places its threads.  A wake-up that crosses CPUs
// costs several times one that stays on a CPU (on a virtual machine, far
// more), and the scheduler's choice differs from process to process, so the
// small-request rows are measured in all three placements, the floors and
// the module always under the same one.
enum class Placement {
    Free,   // the scheduler's choice, every CPU allowed
    Cross,  // the caller on one CPU; the module's worker and the floors' peers on another
    Same,   // every thread on one CPU
};

inline const char *PlacementName(Placement placement) {
    switch (placement) {
    case Placement::Cross: return "cross_cpu";
    case Placement::Same: return "same_cpu";
    case Placement::Free: break;
    }
    return "unpinned";
}

// printf into a std::string, for the table and the BENCH lines.
inline std::string Format(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
inline std::string Format(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The p-th quantile (0..1) by nearest rank; NaN for no samples.
inline double Quantile(std::vector<double> samples, double p) {
    if (samples.empty()) return std::nan("");
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
    return samples[k];
}

inline double Median(const std::vector<double> &samples) { return Quantile(samples, 0.5); }

struct RequestSize {
    const char *label;
    std::size_t bytes;
    int count;   // timed requests
    int warmup;  // untimed requests before them
};

// Thousands of samples where a request costs microseconds, tens where it
// costs milliseconds.
inline const RequestSize kRequestSizes[] = {
    {"64B", 64, 20000, 2000},
    {"4KiB", 4096, 20000, 2000},
    {"1MiB", std::size_t{1} << 20, 400, 40},
    {"16MiB", std::size_t{16} << 20, 40, 6},
};

// Requests prepared ahead of one timed batch.  Process CPU time is read
// around each batch: for small requests a batch of 64 keeps that system call
// out of the per-request figure while the prepared blocks stay in cache, as
// a host's freshly written block would be.  Large requests go one by one:
// the block is written right before its request and the answer released
// right after it, as a host does; that order decides how the allocator
// reuses (or returns to the kernel) the memory of the previous request, and
// the cost of large requests depends on it.
inline int BatchLength(std::size_t bytes) { return bytes <= 4096 ? 64 : 1; }

// Request text: a request-like head, then printable filler.  No NUL byte
// anywhere (the module hands the script the bytes up to the first NUL).
inline void FillPayload(char *out, std::size_t bytes) {
    static const char kHead[] =
        "GET SHIORI/3.0\r\nCharset: UTF-8\r\nSender: bench\r\nID: OnBench\r\nReference0: ";
    static const char kFiller[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::size_t head = std::min(bytes, sizeof kHead - 1);
    std::memcpy(out, kHead, head);
    for (std::size_t i = head; i < bytes; ++i) out[i] = kFiller[i % (sizeof kFiller - 1)];
    if (bytes >= head + 4) std::memcpy(out + bytes - 4, "\r\n\r\n", 4);
}

inline std::string Payload(std::size_t bytes) {
    std::string text(bytes, '\0');
    FillPayload(text.data(), bytes);
    return text;
}

// The echo script both the module and the helper run.
inline const char kEchoScript[] =
    "class Shiori\n"
    "  def load(dir) = true\n"
    "  def unload = true\n"
    "  def request(t) = t\n"
    "end\n";

// The same ghost with its own pause set to 0: the shipped module then pauses
// only before the script is read.
inline const char kEchoScriptWithoutPause[] =
    "class Shiori\n"
    "  PAUSE_MS = 0\n"
    "  def load(dir) = true\n"
    "  def unload = true\n"
    "  def request(t) = t\n"
    "end\n";

// A child's report: one "R <key> <value>" line per figure on its stdout.
inline void Report(const std::string &key, double value) {
    std::printf("R %s %.3f\n", key.c_str(), value);
}

// Per-size figures from one series of timed requests.
struct Series {
    std::vector<double> wallUs;  // one per request
    std::int64_t cpuNs = 0;      // process CPU over the timed batches
    int count = 0;
    bool echoed = true;  // every answer matched its request byte for byte
};

inline void ReportSeries(const std::string &prefix, const Series &s) {
    Report(prefix + ".median_us", Median(s.wallUs));
    Report(prefix + ".p10_us", Quantile(s.wallUs, 0.10));
    Report(prefix + ".p90_us", Quantile(s.wallUs, 0.90));
    Report(prefix + ".cpu_us", s.count ? NsToUs(s.cpuNs) / s.count : std::nan(""));
    Report(prefix + ".n", s.count);
    Report(prefix + ".echoed", s.echoed ? 1 : 0);
}

// Resident memory of the calling process in KiB, from /proc/self/status.
inline long ResidentKiB() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    std::fclose(status);
    return kib;
}

// The memory row: resident memory after the load, then after this many
// requests of kMemoryRequestBytes; the goal is about the middle checkpoint,
// the last one tells growth that levels off from growth that goes on.
inline constexpr std::size_t kMemoryRequestBytes = 4096;
inline constexpr int kMemoryCheckpoints[] = {1000, 10000, 30000};

inline void ReportMemoryCheckpoint(int requestsDone) {
    for (int checkpoint : kMemoryCheckpoints)
        if (requestsDone == checkpoint)
            Report("memory.after_" + std::to_string(checkpoint) + "_kib", static_cast<double>(ResidentKiB()));
}

// The reload row: a ghost on the kit that requires json, loaded, asked and
// unloaded again and again in one process, as a host does at every reload
// of the ghost's script.  At each checkpoint the ghost counts the live
// classes after a full collection, and the driver reads the process's
// memory; from the first checkpoint to the last both should stay flat.
inline constexpr int kReloadCheckpoints[] = {10, 100, 1000};
inline constexpr double kReloadMemoryGrowthGoalMiB = 2.0;

inline const char kReloadingScript[] =
    "require 'json'\n"
    "require 'shiori_kit'\n"
    "class Shiori\n"
    "  include ShioriKit::Ghost\n"
    "  PAUSE_MS = 0\n"
    "  def on_boot(req) = JSON.generate(save_data)\n"
    "  def on_live_classes(req) = (GC.start; ObjectSpace.each_object(Class).count.to_s)\n"
    "end\n";
inline const char kBootRequest[] = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n";
inline const char kLiveClassesRequest[] = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnLiveClasses\r\n\r\n";

// The count in the reloading ghost's reply to kLiveClassesRequest, or -1.
inline int LiveClassesOf(const std::string &reply) {
    const std::size_t at = reply.find("Value: ");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 7);
}

inline bool IsReloadCheckpoint(int reloads) {
    return std::find(std::begin(kReloadCheckpoints), std::end(kReloadCheckpoints), reloads) !=
           std::end(kReloadCheckpoints);
}

}  // namespace bench
