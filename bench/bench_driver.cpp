// The benchmark driver.  It hosts the module the way a host does, through
// module_client (dlopen, malloc'd request blocks that become the module's,
// reply blocks freed with free), and measures, in the same run, the floors
// that no bridge of this shape can beat: the quickest round trip between
// two threads (a bounded spin, then a futex) and the script's request
// called directly on the interpreter's own thread (the helper
// shiori-bench-direct), and for large requests the two copies any bridge
// makes.  The older condition-variable round trip is shown beside them.
//
// A process may hold only one interpreter, and a module refuses to load
// into a process whose interpreter it did not start, so every module
// measurement runs in a child process of its own: the driver runs itself
// with --child, and the helper, and reads their "R <key> <value>" lines.
//
//   shiori-bench [--rounds N] [--processes N]   the full run: table, BENCH
//                                               and GOAL lines
//   shiori-bench --profile BYTES COUNT [shipped] requests in this process,
//                                               for perf or callgrind
//   shiori-bench --child MODE MODULE GHOST/     one measurement, reported on
//                                               stdout (run by the full run)
#include <pthread.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif
#endif
#ifndef CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench/bench_common.h"
#include "bench/linux_cpus.h"
#include "include/shiori_module.h"
#include "module_client/module_client.h"

extern char **environ;

namespace {
void NoteLoadMark(const char *step);
}  // namespace

// Found by the module's weak reference (script/load_marks.h): this program
// exports it, so the module calls it at each step of its load.
extern "C" __attribute__((visibility("default"))) void shiori_ruby_load_mark(const char *step) { NoteLoadMark(step); }

namespace {

using bench::NowNs;
using bench::NsToUs;
using bench::Report;

// The fixed pauses of the shipped module: before each of the worker's
// signals, and the starter's own before INITIALIZE.
constexpr double kShippedPauseUs = 100000.0;
constexpr int kFirstLoadPauses = 4;
constexpr int kRequestPauses = 1;
// A ghost that sets its own pause keeps the default for the worker's first
// pause and the starter's, which come before its script is read.
constexpr int kPausesBeforeScript = 2;

// Requests up to this size are compared with the handoff floor, larger ones
// with the direct floor.
constexpr std::size_t kLargestSmallRequest = 4096;

// ---------------------------------------------------------------- paths

// This program's own file, so that it can run itself as a child.
std::string SelfPath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::string ExecutableDirectory() {
    const std::string self = SelfPath();
    return self.empty() ? "." : std::filesystem::path(self).parent_path().string();
}

std::string Beside(const char *fileName) { return ExecutableDirectory() + "/" + fileName; }

// A ghost directory under the temporary directory holding the echo script;
// removed when the run ends.  path() ends in the separator, as hosts pass it.
class Ghost {
public:
    explicit Ghost(const char *script = bench::kEchoScript) {
        std::error_code error;
        std::filesystem::path tmp = std::filesystem::temp_directory_path(error);  // honours TMPDIR
        if (error) tmp = ".";
        const std::string pattern = (tmp / "shiori-bench-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            std::perror("shiori-bench: mkdtemp");
            std::exit(1);
        }
        dir_ = name.data();
        std::ofstream(dir_ + "/shiori.rb", std::ios::binary) << script;
    }
    ~Ghost() {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    std::string path() const { return dir_ + "/"; }

private:
    std::string dir_;
};

// ---------------------------------------------------------------- hosting

// The module through its public header, opened with module_client.  The
// timed calls go straight to the entry points module_client resolved, with
// blocks made and released outside the timed window, so that nothing but
// request() itself is measured.
class Module {
public:
    explicit Module(const std::string &path) {
        std::string error;
        const std::int64_t t0 = NowNs();
        module_ = module_client::Module::Open(path, error);
        dlopenUs_ = NsToUs(NowNs() - t0);
        if (!module_) {
            std::fprintf(stderr, "shiori-bench: %s\n", error.c_str());
            std::exit(1);
        }
        request_ = module_->entry_points().request;
    }
    // The module is linked never to be unmapped; it is not closed.

    double dlopenUs() const { return dlopenUs_; }

    // A block holding these bytes, as a host hands one over.
    static shiori_block Block(const char *bytes, std::size_t n) {
        try {
            return module_client::NewBlock(std::string_view(bytes, n));
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "shiori-bench: out of memory\n");
            std::exit(1);
        }
    }
    static void Free(shiori_block reply) { module_client::FreeBlock(reply); }

    int Load(const std::string &directory) { return module_->Load(directory); }
    shiori_block Request(shiori_block block, long *len) { return request_(block, len); }
    std::string Ask(const std::string &text) { return module_->Request(text).bytes; }
    int Unload() { return module_->Unload(); }

private:
    std::unique_ptr<module_client::Module> module_;
    double dlopenUs_ = 0;
    shiori_request_fn request_ = nullptr;
};

bool SameBytes(shiori_block reply, long len, const std::string &expected) {
    return reply != nullptr && len == static_cast<long>(expected.size()) &&
           std::memcmp(reply, expected.data(), expected.size()) == 0;
}

// One request, prepared and released outside the timed window; its wall
// time is what request() took.
double TimedRequest(Module &module, const std::string &payload, bool *echoed) {
    shiori_block block = Module::Block(payload.data(), payload.size());
    long len = static_cast<long>(payload.size());
    const std::int64_t t0 = NowNs();
    shiori_block reply = module.Request(block, &len);
    const std::int64_t t1 = NowNs();
    if (!SameBytes(reply, len, payload)) *echoed = false;
    Module::Free(reply);
    return NsToUs(t1 - t0);
}

// `count` round trips of `trip`, timed into `series` like requests (one
// wall time each, process CPU per batch of 64); untimed when `series` is
// null.  `trip` answers whether the trip brought the right answer back.
template <class Trip>
void TimeRoundTrips(int count, bench::Series *series, Trip trip) {
    int done = 0;
    while (done < count) {
        const int n = std::min(64, count - done);
        const std::int64_t cpu0 = bench::ProcessCpuNs();
        for (int i = 0; i < n; ++i) {
            const std::int64_t t0 = NowNs();
            const bool answered = trip();
            if (series) {
                series->wallUs.push_back(NsToUs(NowNs() - t0));
                if (!answered) series->echoed = false;
            }
        }
        if (series) {
            series->cpuNs += bench::ProcessCpuNs() - cpu0;
            series->count += n;
        }
        done += n;
    }
}

// The handoff floor: one round trip between two threads, the first waking
// the second through a condition variable and waiting to be woken back.
// Each side notifies after unlocking, as the module's queue and event do.
class HandoffPair {
public:
    HandoffPair() : peer_([this] { Serve(); }) {}
    ~HandoffPair() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        toPeer_.notify_one();
        peer_.join();
    }
    HandoffPair(const HandoffPair &) = delete;
    HandoffPair &operator=(const HandoffPair &) = delete;

    // `count` round trips, timed into `series` (TimeRoundTrips).
    void Run(int count, bench::Series *series) {
        TimeRoundTrips(count, series, [this] {
            RoundTrip();
            return true;
        });
    }

private:
    void RoundTrip() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            turn_ = 1;
        }
        toPeer_.notify_one();
        std::unique_lock<std::mutex> lock(mutex_);
        toCaller_.wait(lock, [this] { return turn_ == 0; });
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            toPeer_.wait(lock, [this] { return turn_ == 1 || stop_; });
            if (stop_) return;
            turn_ = 0;
            lock.unlock();
            toCaller_.notify_one();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable toPeer_, toCaller_;
    int turn_ = 0;  // 1: the peer's move, 0: the caller's
    bool stop_ = false;
    std::thread peer_;  // last: it starts once the members above exist
};

// The bridge floor's handoff: the quickest round trip this machine allows
// between a caller and a thread that answers it.  The caller hands over the
// request's address and size and the peer hands back the answer's, so
// nothing is copied; each side spins for the other for a bounded 100
// microseconds, as the module does, when the two threads can run at once,
// then sleeps on a futex, woken only when the other side sleeps.
class SpinningPair {
public:
    explicit SpinningPair(bool spin) : spin_(spin), peer_([this] { Serve(); }) {}
    ~SpinningPair() {
        stop_.store(true);
        Signal(toPeer_);
        peer_.join();
    }
    SpinningPair(const SpinningPair &) = delete;
    SpinningPair &operator=(const SpinningPair &) = delete;

    // `count` round trips carrying `payload`, timed into `series`
    // (TimeRoundTrips).
    void Run(int count, const std::string &payload, bench::Series *series) {
        TimeRoundTrips(count, series, [&] { return RoundTrip(payload); });
    }

private:
    struct Turn {
        std::atomic<std::uint32_t> count{0};
        std::atomic<std::uint32_t> sleeping{0};
    };

    static long Futex(std::atomic<std::uint32_t> *word, int op, std::uint32_t value) {
        return syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), op, value, nullptr, nullptr, 0);
    }

    static void Signal(Turn &turn) {
        turn.count.fetch_add(1);
        if (turn.sleeping.load() != 0) Futex(&turn.count, FUTEX_WAKE_PRIVATE, 1);
    }

    // Waits until `turn` has moved past `seen`.
    void Await(Turn &turn, std::uint32_t seen) const {
        if (spin_) {
            const std::int64_t end = NowNs() + 100'000;
            do {
                if (turn.count.load(std::memory_order_acquire) != seen) return;
                __builtin_ia32_pause();
            } while (NowNs() < end);
        }
        while (turn.count.load() == seen) {
            turn.sleeping.store(1);
            if (turn.count.load() == seen) Futex(&turn.count, FUTEX_WAIT_PRIVATE, seen);
            turn.sleeping.store(0);
        }
    }

    bool RoundTrip(const std::string &payload) {
        request_ = payload.data();
        requestSize_ = payload.size();
        const std::uint32_t seen = toCaller_.count.load();
        Signal(toPeer_);
        Await(toCaller_, seen);
        return answer_ == payload.data() && answerSize_ == payload.size();
    }

    void Serve() {
        for (std::uint32_t seen = 0;; ++seen) {
            Await(toPeer_, seen);
            if (stop_.load()) return;
            answer_ = request_;
            answerSize_ = requestSize_;
            Signal(toCaller_);
        }
    }

    const bool spin_;
    Turn toPeer_, toCaller_;
    std::atomic<bool> stop_{false};
    const char *request_ = nullptr, *answer_ = nullptr;  // handed over by the turns
    std::size_t requestSize_ = 0, answerSize_ = 0;
    std::thread peer_;  // last: it starts once the members above exist
};

// The large requests' copies: the request's bytes into the interpreter's
// memory and the answer's into the reply, each the least a bridge can do
// (a memcpy into memory already touched, so without page faults).  With
// the script's own work (the helper's "call" series) this is a floor that
// no bridge can beat.
class CopyFloor {
public:
    explicit CopyFloor(std::size_t bytes) : into_(bytes, 'i'), out_(bytes, 'o') {}

    void Run(const std::string &payload, int count, bench::Series *series) {
        for (int i = 0; i < count; ++i) {
            const std::int64_t cpu0 = bench::ProcessCpuNs();
            const std::int64_t t0 = NowNs();
            std::memcpy(into_.data(), payload.data(), payload.size());
            std::memcpy(out_.data(), into_.data(), payload.size());
            const std::int64_t t1 = NowNs();
            if (series) {
                series->wallUs.push_back(NsToUs(t1 - t0));
                series->cpuNs += bench::ProcessCpuNs() - cpu0;
                series->count += 1;
                if (std::memcmp(out_.data(), payload.data(), payload.size()) != 0) series->echoed = false;
            }
        }
    }

private:
    std::string into_, out_;
};

// Times `count` requests into `series`.  Each batch's request blocks are
// written before the batch and its replies are freed after it, so that the
// process CPU time read around the batch holds only request() calls.
void TimeRequests(Module &module, const std::string &payload, int count, bench::Series &series) {
    const int batch = bench::BatchLength(payload.size());
    std::vector<shiori_block> blocks(static_cast<std::size_t>(batch));
    std::vector<shiori_block> replies(static_cast<std::size_t>(batch));
    std::vector<long> lengths(static_cast<std::size_t>(batch));
    int done = 0;
    while (done < count) {
        const int n = std::min(batch, count - done);
        for (int i = 0; i < n; ++i) {
            blocks[i] = Module::Block(payload.data(), payload.size());
            lengths[i] = static_cast<long>(payload.size());
        }
        const std::int64_t cpu0 = bench::ProcessCpuNs();
        for (int i = 0; i < n; ++i) {
            const std::int64_t t0 = NowNs();
            replies[i] = module.Request(blocks[i], &lengths[i]);
            const std::int64_t t1 = NowNs();
            series.wallUs.push_back(NsToUs(t1 - t0));
        }
        series.cpuNs += bench::ProcessCpuNs() - cpu0;
        series.count += n;
        done += n;
        for (int i = 0; i < n; ++i) {
            if (!SameBytes(replies[i], lengths[i], payload)) series.echoed = false;
            Module::Free(replies[i]);
        }
    }
}

// Slices in which a size's requests alternate with handoff round trips.
constexpr int kInterleaveSlices = 20;

// A series of timed requests of one size, after a warm-up.  With a pair,
// the requests alternate, slice by slice, with as many handoff round trips
// timed into *handoff: the floor and the overhead are then measured in the
// same process, the same CPU placement and the same spell of the machine (a
// wake-up's cost depends on all three).
// The floors timed beside a size's requests, each into its own series.
struct Floors {
    HandoffPair *pair = nullptr;       // small requests
    SpinningPair *spinning = nullptr;  // small requests
    CopyFloor *copies = nullptr;       // large requests
    bench::Series handoff, bridge, copy;
};

bench::Series RequestSeries(Module &module, const bench::RequestSize &size, Floors &floors) {
    const std::string payload = bench::Payload(size.bytes);
    bench::Series series;
    for (int i = 0; i < size.warmup; ++i) TimedRequest(module, payload, &series.echoed);
    if (floors.pair) floors.pair->Run(size.warmup, nullptr);
    if (floors.spinning) floors.spinning->Run(size.warmup, payload, nullptr);
    if (floors.copies) floors.copies->Run(payload, size.warmup, nullptr);
    series.wallUs.reserve(static_cast<std::size_t>(size.count));
    const int slices = std::min(kInterleaveSlices, size.count);
    for (int slice = 0; slice < slices; ++slice) {
        const int n = size.count / slices + (slice < size.count % slices ? 1 : 0);
        if (floors.pair) floors.pair->Run(n, &floors.handoff);
        if (floors.spinning) floors.spinning->Run(n, payload, &floors.bridge);
        if (floors.copies) floors.copies->Run(payload, n, &floors.copy);
        TimeRequests(module, payload, n, series);
    }
    return series;
}

// ---------------------------------------------------------------- placement

using bench::Placement;
using bench::PlacementName;

using bench::AllowedCpus;
using bench::PinCallingThread;

// ---------------------------------------------------------------- children

// The marks the module's worker makes along the first load
// (script/load_marks.h), each the end of a step, timed as it arrives.
struct LoadMarks {
    static constexpr int kMax = 32;
    std::atomic<bool> recording{false};
    std::atomic<int> count{0};
    const char *step[kMax];
    std::int64_t atNs[kMax];
} g_loadMarks;

void NoteLoadMark(const char *step) {
    const std::int64_t now = NowNs();
    if (!g_loadMarks.recording.load()) return;
    const int at = g_loadMarks.count.fetch_add(1);
    if (at >= LoadMarks::kMax) return;
    g_loadMarks.step[at] = step;
    g_loadMarks.atNs[at] = now;
}

// The parts of a first load that the breakdown shows, each ending at a mark
// of script/load_marks.h; the last part runs to load()'s return.
struct LoadPart {
    const char *key;    // load.part.KEY_us
    const char *until;  // the mark that ends it; null: load() returned
    const char *row;    // the table's row
};
constexpr LoadPart kLoadParts[] = {
    {"before_start", "before_ruby_setup", "    worker start, to ruby_setup"},
    {"setup", "ruby_setup", "    ruby_setup"},
    {"options", "ruby_options", "    ruby_options"},
    {"start_rest", "start", "    rest of the start"},
    {"module_ruby", "console", "    module's Ruby, console"},
    {"script", "script", "    script + Shiori.new"},
    {"rest", nullptr, "    pause setting, Shiori#load"},
};

// Each mark's time from the start of load(), "R load.mark.STEP_us" (the
// first of each name, as the steps of a later set-up carry the same names),
// and each part of kLoadParts, "R load.part.KEY_us".
void ReportLoadMarks(std::int64_t t0, std::int64_t t1) {
    const int n = std::min(g_loadMarks.count.load(), LoadMarks::kMax);
    std::map<std::string, std::int64_t> at;
    for (int i = 0; i < n; ++i) {
        const std::string step = g_loadMarks.step[i];
        if (at.count(step) != 0) continue;
        at[step] = g_loadMarks.atNs[i];
        Report("load.mark." + step + "_us", NsToUs(g_loadMarks.atNs[i] - t0));
    }
    std::int64_t from = t0;
    for (const LoadPart &part : kLoadParts) {
        const auto end = part.until != nullptr ? at.find(part.until) : at.end();
        if (part.until != nullptr && end == at.end()) return;  // a module without the marks
        const std::int64_t until = part.until != nullptr ? end->second : t1;
        Report(std::string("load.part.") + part.key + "_us", NsToUs(until - from));
        from = until;
    }
}

// load: dlopen, the first load, a few 64-byte requests, unload.
int ChildLoad(const std::string &modulePath, const std::string &ghost) {
    Module module(modulePath);
    g_loadMarks.recording.store(true);
    const std::int64_t t0 = NowNs();
    const int loaded = module.Load(ghost);
    const std::int64_t t1 = NowNs();
    g_loadMarks.recording.store(false);
    Report("load.dlopen_us", module.dlopenUs());
    Report("load.total_us", NsToUs(t1 - t0));
    ReportLoadMarks(t0, t1);
    Report("load.ok", loaded);
    const std::string payload = bench::Payload(64);
    std::vector<double> wall;
    bool echoed = true;
    for (int i = 0; i < 5; ++i) wall.push_back(TimedRequest(module, payload, &echoed));
    Report("load.request_first_us", wall.front());
    Report("load.request_median_us", bench::Median(wall));
    Report("load.request_echoed", echoed);
    const std::int64_t t2 = NowNs();
    const int unloaded = module.Unload();
    Report("load.unload_us", NsToUs(NowNs() - t2));
    Report("load.unload_ok", unloaded);
    return 0;
}

// requests: the series of every size (unpinned) or of the small sizes
// (pinned), each small one interleaved with the handoff floor.
int ChildRequests(const std::string &modulePath, const std::string &ghost, Placement placement) {
    const std::vector<int> cpus = AllowedCpus();
    if (placement != Placement::Free && cpus.size() < (placement == Placement::Cross ? 2u : 1u)) {
        std::fprintf(stderr, "shiori-bench: not enough CPUs for the %s placement\n", PlacementName(placement));
        return 0;
    }
    // The last CPUs of the mask: the first ones take more of the machine's
    // interrupts.
    const int workerCpu = cpus.empty() ? -1 : cpus.back();
    const int callerCpu = cpus.size() < 2 ? workerCpu : cpus[cpus.size() - 2];
    if (placement != Placement::Free && !PinCallingThread(workerCpu)) {
        std::fprintf(stderr, "shiori-bench: cannot pin to CPU %d\n", workerCpu);
        return 0;
    }
    Module module(modulePath);
    if (module.Load(ghost) != 1) {
        std::fprintf(stderr, "shiori-bench: the module declined to load\n");
        return 1;
    }
    // The floors' peers are made here, so that they share the worker's CPU.
    HandoffPair pair;
    SpinningPair spinning(placement != Placement::Same && cpus.size() > 1);
    if (placement == Placement::Cross && !PinCallingThread(callerCpu)) {
        std::fprintf(stderr, "shiori-bench: cannot pin to CPU %d\n", callerCpu);
        return 0;
    }
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        const bool small = size.bytes <= kLargestSmallRequest;
        if (!small && placement != Placement::Free) continue;
        std::unique_ptr<CopyFloor> copies = small ? nullptr : std::make_unique<CopyFloor>(size.bytes);
        Floors floors;
        floors.pair = small ? &pair : nullptr;
        floors.spinning = small ? &spinning : nullptr;
        floors.copies = copies.get();
        bench::ReportSeries(std::string("module.") + size.label, RequestSeries(module, size, floors));
        if (small) {
            bench::ReportSeries(std::string("handoff.") + size.label, floors.handoff);
            bench::ReportSeries(std::string("bridge.") + size.label, floors.bridge);
        } else {
            bench::ReportSeries(std::string("copies.") + size.label, floors.copy);
        }
    }
    module.Unload();
    return 0;
}

// memory: resident memory after the load and after many requests.
int ChildMemory(const std::string &modulePath, const std::string &ghost) {
    Module module(modulePath);
    if (module.Load(ghost) != 1) {
        std::fprintf(stderr, "shiori-bench: the module declined to load\n");
        return 1;
    }
    const std::string payload = bench::Payload(bench::kMemoryRequestBytes);
    bool echoed = true;
    Report("memory.after_load_kib", bench::ResidentKiB());
    for (int i = 1; i <= bench::kMemoryCheckpoints[2]; ++i) {
        TimedRequest(module, payload, &echoed);
        bench::ReportMemoryCheckpoint(i);
    }
    Report("memory.echoed", echoed);
    module.Unload();
    return 0;
}

// reloads: the reloading ghost loaded, asked and unloaded a thousand times;
// live classes and resident memory at the checkpoints.
int ChildReloads(const std::string &modulePath, const std::string &ghost) {
    Module module(modulePath);
    bool ok = true;
    for (int reloads = 1; reloads <= bench::kReloadCheckpoints[2]; ++reloads) {
        ok = module.Load(ghost) == 1 && ok;
        ok = module.Ask(bench::kBootRequest).rfind("SHIORI/3.0 200 OK\r\n", 0) == 0 && ok;
        if (bench::IsReloadCheckpoint(reloads)) {
            const std::string at = std::to_string(reloads);
            Report("reloads.classes_" + at, bench::LiveClassesOf(module.Ask(bench::kLiveClassesRequest)));
            Report("reloads.rss_" + at + "_kib", static_cast<double>(bench::ResidentKiB()));
        }
        ok = module.Unload() == 1 && ok;
    }
    Report("reloads.ok", ok);
    return 0;
}

int RunChild(int argc, char **argv) {
    if (argc != 5) return 2;
    const std::string mode = argv[2];
    int rc = 2;
    if (mode == "load") rc = ChildLoad(argv[3], argv[4]);
    else if (mode == "requests") rc = ChildRequests(argv[3], argv[4], Placement::Free);
    else if (mode == "requests-cross") rc = ChildRequests(argv[3], argv[4], Placement::Cross);
    else if (mode == "requests-same") rc = ChildRequests(argv[3], argv[4], Placement::Same);
    else if (mode == "memory") rc = ChildMemory(argv[3], argv[4]);
    else if (mode == "reloads") rc = ChildReloads(argv[3], argv[4]);
    std::fflush(stdout);
    return rc;
}

using Figures = std::map<std::string, double>;

// Runs a program with stdout on a pipe and collects its report lines.
Figures RunAndCollect(const std::vector<std::string> &args) {
    Figures figures;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "shiori-bench: cannot start %s\n", argv[0]);
        close(pipeFds[0]);
        return figures;
    }
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "shiori-bench: %s %s failed (status %d)\n", args[0].c_str(),
                     args.size() > 2 ? args[2].c_str() : "", status);
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        char key[128];
        double value = 0;
        if (std::sscanf(line.c_str(), "R %127s %lf", key, &value) == 2) figures[key] = value;
    }
    return figures;
}

// How long a 100 ms sleep really takes here: the shipped module's pauses
// are such sleeps.
double MeasuredPauseUs(int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const std::int64_t t0 = NowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        samples.push_back(NsToUs(NowNs() - t0));
    }
    return bench::Median(samples);
}

// ---------------------------------------------------------------- output

// One figure over several rounds or processes: its median and spread.
struct Pooled {
    double median = std::nan("");
    double low = std::nan("");
    double high = std::nan("");
    int n = 0;
};

Pooled Pool(const std::vector<Figures> &runs, const std::string &key) {
    std::vector<double> values;
    for (const Figures &run : runs) {
        auto it = run.find(key);
        if (it != run.end()) values.push_back(it->second);
    }
    Pooled pooled;
    pooled.n = static_cast<int>(values.size());
    if (values.empty()) return pooled;
    pooled.median = bench::Median(values);
    pooled.low = *std::min_element(values.begin(), values.end());
    pooled.high = *std::max_element(values.begin(), values.end());
    return pooled;
}

double Sum(const std::vector<Figures> &runs, const std::string &key) {
    double total = 0;
    for (const Figures &run : runs) {
        auto it = run.find(key);
        if (it != run.end()) total += it->second;
    }
    return total;
}

// The median over rounds of a ratio taken within each round: a's figure over
// b's, from runs made side by side (the same child, or adjacent children).
double PairedRatio(const std::vector<Figures> &a, const std::string &keyA, const std::vector<Figures> &b,
                   const std::string &keyB) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        auto x = a[i].find(keyA), y = b[i].find(keyB);
        if (x != a[i].end() && y != b[i].end() && y->second > 0) ratios.push_back(x->second / y->second);
    }
    return bench::Median(ratios);
}

bool AllSet(const std::vector<Figures> &runs, const std::string &key) {
    for (const Figures &run : runs) {
        auto it = run.find(key);
        if (it == run.end() || it->second != 1) return false;
    }
    return !runs.empty();
}

// A first load's figures, pooled over its processes: the load itself, a
// 64-byte request after it, the unload, and whether every step answered.
struct LoadFigures {
    Pooled total, request, unload;
    bool ok;
};

LoadFigures PoolLoads(const std::vector<Figures> &runs) {
    return {Pool(runs, "load.total_us"), Pool(runs, "load.request_median_us"), Pool(runs, "load.unload_us"),
            AllSet(runs, "load.ok") && AllSet(runs, "load.request_echoed")};
}

double Find(const Figures &figures, const std::string &key) {
    auto it = figures.find(key);
    return it == figures.end() ? std::nan("") : it->second;
}

// Writes into each round's figures a floor made of two parts measured in
// that round: `part` in the same figures, `other` in the matching round of
// `others` (the helper's).  Each statistic is the sum of the parts'.
void AddFloor(std::vector<Figures> &runs, const std::string &part, const std::vector<Figures> &others,
              const std::string &other, const std::string &floor) {
    for (std::size_t i = 0; i < runs.size() && i < others.size(); ++i) {
        const Figures &mine = runs[i];
        for (const char *stat : {".median_us", ".p10_us", ".p90_us", ".cpu_us"}) {
            const double sum = Find(mine, part + stat) + Find(others[i], other + stat);
            if (!std::isnan(sum)) runs[i][floor + stat] = sum;
        }
        runs[i][floor + ".n"] = Find(mine, part + ".n");
        runs[i][floor + ".echoed"] = Find(mine, part + ".echoed") == 1 && Find(others[i], other + ".echoed") == 1;
    }
}

std::string Fixed(double value, int decimals = 1) {
    if (std::isnan(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

using bench::Format;

struct TableRow {
    std::string row, copy, size, median, p90, cpu, unit, n;
};

void PrintTable(const std::vector<TableRow> &rows) {
    const TableRow head{"row", "copy", "size", "median", "p90", "cpu/call", "unit", "n"};
    std::size_t w[8] = {};
    auto cells = [](const TableRow &r) {
        return std::vector<const std::string *>{&r.row, &r.copy, &r.size, &r.median,
                                                &r.p90, &r.cpu,  &r.unit, &r.n};
    };
    for (const TableRow *r : {&head}) {
        auto c = cells(*r);
        for (int i = 0; i < 8; ++i) w[i] = std::max(w[i], c[i]->size());
    }
    for (const TableRow &r : rows) {
        auto c = cells(r);
        for (int i = 0; i < 8; ++i) w[i] = std::max(w[i], c[i]->size());
    }
    auto print = [&](const TableRow &r) {
        auto c = cells(r);
        std::printf("|");
        for (int i = 0; i < 8; ++i) {
            const bool right = i >= 3 && i <= 5;
            std::printf(right ? " %*s |" : " %-*s |", static_cast<int>(w[i]), c[i]->c_str());
        }
        std::printf("\n");
    };
    print(head);
    std::printf("|");
    for (std::size_t width : w) std::printf("%s|", std::string(width + 2, '-').c_str());
    std::printf("\n");
    for (const TableRow &r : rows) print(r);
}

void Goal(const std::string &name, double ratio, double limit) {
    std::printf("GOAL %s %sx (goal <= %sx) %s\n", name.c_str(), Fixed(ratio, 2).c_str(), Fixed(limit, 1).c_str(),
                std::isnan(ratio) ? "unknown" : ratio <= limit ? "met" : "not met");
}

struct Options {
    int rounds = 3;     // request children per kind, alternating
    int processes = 7;  // first loads of the no-pause copy, and bare starts
    int shippedProcesses = 3;
};

int RunAll(const Options &options) {
    const std::string exe = SelfPath();
    const std::string nopause = Beside(SHIORI_BENCH_NOPAUSE_MODULE);
    const std::string shipped = Beside(SHIORI_BENCH_SHIPPED_MODULE);
    const std::string helper = Beside(SHIORI_BENCH_DIRECT_HELPER);
    Ghost ghost;
    Ghost ghostWithoutPause(bench::kEchoScriptWithoutPause);
    auto child = [&](const char *mode, const std::string &module) {
        return RunAndCollect({exe, "--child", mode, module, ghost.path()});
    };
    auto direct = [&](const char *mode) { return RunAndCollect({helper, mode, ghost.path()}); };
    const std::vector<int> cpus = AllowedCpus();

    // Requests: every kind of child once per round, so that a slow spell on
    // a shared machine touches them alike.
    std::vector<Figures> freeRuns, crossRuns, sameRuns, directRuns;
    for (int round = 0; round < options.rounds; ++round) {
        std::fprintf(stderr, "shiori-bench: request round %d of %d\n", round + 1, options.rounds);
        freeRuns.push_back(child("requests", nopause));
        directRuns.push_back(direct("requests"));
        crossRuns.push_back(child("requests-cross", nopause));
        sameRuns.push_back(child("requests-same", nopause));
    }

    // First loads, one process each, alternating with bare starts; a first
    // discarded pair warms the page cache and the loader.
    std::fprintf(stderr, "shiori-bench: first loads\n");
    child("load", nopause);
    direct("start");
    std::vector<Figures> nopauseLoads, bareStarts, shippedLoads;
    for (int i = 0; i < options.processes; ++i) {
        nopauseLoads.push_back(child("load", nopause));
        bareStarts.push_back(direct("start"));
    }
    std::vector<Figures> settingLoads;
    for (int i = 0; i < options.shippedProcesses; ++i) {
        shippedLoads.push_back(child("load", shipped));
        settingLoads.push_back(RunAndCollect({exe, "--child", "load", shipped, ghostWithoutPause.path()}));
    }
    const double pauseUs = MeasuredPauseUs(5);

    std::fprintf(stderr, "shiori-bench: memory\n");
    const Figures memory = child("memory", nopause);
    const Figures directMemory = direct("memory");

    std::fprintf(stderr, "shiori-bench: reloads\n");
    Ghost reloadingGhost(bench::kReloadingScript);
    const Figures reloads = RunAndCollect({exe, "--child", "reloads", nopause, reloadingGhost.path()});

    // The floors of the goals, round by round: the bridge's handoff plus
    // the direct call for small requests, the two copies plus the call
    // alone for large ones.
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        const std::string label = size.label;
        if (size.bytes <= kLargestSmallRequest) {
            for (std::vector<Figures> *runs : {&crossRuns, &sameRuns, &freeRuns})
                AddFloor(*runs, "bridge." + label, directRuns, "direct." + label, "floor." + label);
        } else {
            AddFloor(freeRuns, "copies." + label, directRuns, "call." + label, "floor." + label);
        }
    }

    std::vector<TableRow> rows;
    std::vector<std::string> lines;

    // ---- requests
    struct Source {
        const char *row, *copy, *tag, *placement, *prefix;
        const std::vector<Figures> *runs;
        bool small, large;  // the sizes it has figures for
    };
    const Source sources[] = {
        {"request overhead, cross-CPU", "nopause", "request_overhead", "cross_cpu", "module.", &crossRuns, true,
         false},
        {"  bridge floor (handoff + direct)", "both", "bridge_floor", "cross_cpu", "floor.", &crossRuns, true, false},
        {"  spinning handoff", "driver", "spinning_handoff", "cross_cpu", "bridge.", &crossRuns, true, false},
        {"  condvar handoff (old floor)", "driver", "handoff_floor", "cross_cpu", "handoff.", &crossRuns, true,
         false},
        {"request overhead, same CPU", "nopause", "request_overhead", "same_cpu", "module.", &sameRuns, true, false},
        {"  bridge floor (handoff + direct)", "both", "bridge_floor", "same_cpu", "floor.", &sameRuns, true, false},
        {"  futex handoff", "driver", "spinning_handoff", "same_cpu", "bridge.", &sameRuns, true, false},
        {"  condvar handoff (old floor)", "driver", "handoff_floor", "same_cpu", "handoff.", &sameRuns, true, false},
        {"request overhead, unpinned", "nopause", "request_overhead", "unpinned", "module.", &freeRuns, true, true},
        {"  bridge floor (handoff + direct)", "both", "bridge_floor", "unpinned", "floor.", &freeRuns, true, false},
        {"  spinning handoff", "driver", "spinning_handoff", "unpinned", "bridge.", &freeRuns, true, false},
        {"  condvar handoff (old floor)", "driver", "handoff_floor", "unpinned", "handoff.", &freeRuns, true, false},
        {"  copy floor (2 copies + call)", "both", "copy_floor", "unpinned", "floor.", &freeRuns, false, true},
        {"  two copies, warm", "driver", "copies", "unpinned", "copies.", &freeRuns, false, true},
        {"direct call (copy in, call, copy out)", "helper", "direct_floor", "one_thread", "direct.", &directRuns,
         true, true},
        {"direct call alone, String made before", "helper", "direct_call", "one_thread", "call.", &directRuns, true,
         true},
    };
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        const bool small = size.bytes <= kLargestSmallRequest;
        for (const Source &source : sources) {
            if (small ? !source.small : !source.large) continue;
            const std::string key = std::string(source.prefix) + size.label;
            const Pooled med = Pool(*source.runs, key + ".median_us");
            const Pooled p10 = Pool(*source.runs, key + ".p10_us");
            const Pooled p90 = Pool(*source.runs, key + ".p90_us");
            const Pooled cpu = Pool(*source.runs, key + ".cpu_us");
            const int n = static_cast<int>(Sum(*source.runs, key + ".n"));
            const bool echoed = AllSet(*source.runs, key + ".echoed");
            const int decimals = small ? 2 : 0;
            rows.push_back({source.row, source.copy, size.label, Fixed(med.median, decimals),
                            Fixed(p90.median, decimals), Fixed(cpu.median, decimals), "us",
                            std::to_string(n) + (echoed ? "" : " (WRONG ECHO)")});
            lines.push_back(Format("BENCH row=%s copy=%s placement=%s size=%zu median_us=%.3f p10_us=%.3f "
                                   "p90_us=%.3f cpu_us=%.3f round_min_us=%.3f round_max_us=%.3f rounds=%d n=%d "
                                   "echoed=%d",
                                   source.tag, source.copy, source.placement, size.bytes, med.median, p10.median,
                                   p90.median, cpu.median, med.low, med.high, med.n, n, echoed ? 1 : 0));
        }
    }

    const Pooled young = Pool(directRuns, "gc.young_median_us");
    rows.push_back({"young collection (module: every 512 KiB)", "helper", "-", Fixed(young.median, 1), "", "", "us",
                    std::to_string(young.n) + " x 50"});
    lines.push_back(Format("BENCH row=young_collection copy=helper median_us=%.1f rounds=%d", young.median, young.n));

    // ---- first load, one request, unload
    const LoadFigures np = PoolLoads(nopauseLoads);
    const Pooled npDlopen = Pool(nopauseLoads, "load.dlopen_us");
    const LoadFigures sh = PoolLoads(shippedLoads);
    const LoadFigures pause0 = PoolLoads(settingLoads);
    const double setPauses = kPausesBeforeScript * kShippedPauseUs;
    const Pooled bare = Pool(bareStarts, "start.total_us");
    const Pooled bareSetup = Pool(bareStarts, "start.setup_us");
    const Pooled bareOptions = Pool(bareStarts, "start.options_us");
    const Pooled bareEval = Pool(bareStarts, "start.evaluate_us");
    const Pooled bareNew = Pool(bareStarts, "start.new_us");
    const double shPauses = kFirstLoadPauses * kShippedPauseUs;
    const double shBeyond = sh.total.median - shPauses;
    const double shRequestBeyond = sh.request.median - kRequestPauses * kShippedPauseUs;
    auto us = [](double v) { return Fixed(v, 0); };
    auto processes = [](const Pooled &p, bool ok) {
        return std::to_string(p.n) + " proc" + (ok ? "" : " (FAILED)");
    };
    rows.push_back({"first load: total", "nopause", "-", us(np.total.median), "", "", "us", processes(np.total, np.ok)});
    rows.push_back({"  fixed pauses (0 ms x 4)", "nopause", "-", "0", "", "", "us", ""});
    rows.push_back({"  beyond pauses", "nopause", "-", us(np.total.median), "", "", "us", ""});
    // Its parts, each a median over the processes (their sum need not be the total's median).
    std::string partsLine = "BENCH row=first_load_parts copy=nopause size=0";
    for (const LoadPart &part : kLoadParts) {
        const Pooled pooled = Pool(nopauseLoads, std::string("load.part.") + part.key + "_us");
        rows.push_back({part.row, "nopause", "-", us(pooled.median), "", "", "us", ""});
        partsLine += Format(" %s_us=%.0f", part.key, pooled.median);
    }
    rows.push_back({"first load: total", "shipped", "-", us(sh.total.median), "", "", "us", processes(sh.total, sh.ok)});
    rows.push_back({"  fixed pauses (100 ms x 4)", "shipped", "-", us(shPauses), "", "", "us", ""});
    rows.push_back({"  beyond pauses", "shipped", "-", us(shBeyond), "", "", "us", ""});
    rows.push_back({"  beyond 4 measured 100 ms sleeps", "shipped", "-",
                    us(sh.total.median - kFirstLoadPauses * pauseUs), "", "", "us", ""});
    rows.push_back({"first load: total", "pause0", "-", us(pause0.total.median), "", "", "us",
                    processes(pause0.total, pause0.ok)});
    rows.push_back({"  fixed pauses (100 ms x 2)", "pause0", "-", us(setPauses), "", "", "us", ""});
    rows.push_back({"  beyond pauses", "pause0", "-", us(pause0.total.median - setPauses), "", "", "us", ""});
    rows.push_back({"bare start + evaluation", "helper", "-", us(bare.median), "", "", "us", processes(bare, true)});
    rows.push_back({"  ruby_setup", "helper", "-", us(bareSetup.median), "", "", "us", ""});
    rows.push_back({"  ruby_options", "helper", "-", us(bareOptions.median), "", "", "us", ""});
    rows.push_back({"  script evaluation", "helper", "-", us(bareEval.median), "", "", "us", ""});
    rows.push_back({"  Shiori.new", "helper", "-", us(bareNew.median), "", "", "us", ""});
    rows.push_back({"dlopen (before load, not in it)", "nopause", "-", us(npDlopen.median), "", "", "us",
                    processes(npDlopen, true)});
    rows.push_back({"one request, wall", "shipped", "64B", us(sh.request.median), "", "", "us",
                    std::to_string(sh.request.n) + " proc x 5"});
    rows.push_back({"  beyond its pause (100 ms x 1)", "shipped", "64B", us(shRequestBeyond), "", "", "us", ""});
    rows.push_back({"one request, wall", "pause0", "64B", us(pause0.request.median), "", "", "us",
                    std::to_string(pause0.request.n) + " proc x 5"});
    rows.push_back({"unload, wall", "nopause", "-", us(np.unload.median), "", "", "us", ""});
    rows.push_back({"unload, wall (pause 100 ms x 1)", "shipped", "-", us(sh.unload.median), "", "", "us", ""});
    rows.push_back({"unload, wall", "pause0", "-", us(pause0.unload.median), "", "", "us", ""});
    rows.push_back({"a 100 ms sleep, measured", "driver", "-", us(pauseUs), "", "", "us", "5"});
    lines.push_back(partsLine);
    lines.push_back(Format("BENCH row=first_load copy=nopause size=0 median_us=%.0f pauses_us=0 beyond_pauses_us=%.0f "
                           "min_us=%.0f max_us=%.0f dlopen_us=%.0f n=%d ok=%d",
                           np.total.median, np.total.median, np.total.low, np.total.high, npDlopen.median, np.total.n,
                           np.ok ? 1 : 0));
    lines.push_back(Format("BENCH row=first_load copy=shipped size=0 median_us=%.0f pauses_us=%.0f "
                           "beyond_pauses_us=%.0f measured_sleep_us=%.0f min_us=%.0f max_us=%.0f n=%d ok=%d",
                           sh.total.median, shPauses, shBeyond, pauseUs, sh.total.low, sh.total.high, sh.total.n,
                           sh.ok ? 1 : 0));
    lines.push_back(Format("BENCH row=bare_start copy=helper size=0 median_us=%.0f setup_us=%.0f options_us=%.0f "
                           "evaluate_us=%.0f new_us=%.0f min_us=%.0f max_us=%.0f n=%d",
                           bare.median, bareSetup.median, bareOptions.median, bareEval.median, bareNew.median,
                           bare.low, bare.high, bare.n));
    lines.push_back(Format("BENCH row=request_wall copy=shipped size=64 median_us=%.0f pauses_us=%.0f "
                           "beyond_pause_us=%.0f n=%d",
                           sh.request.median, kRequestPauses * kShippedPauseUs, shRequestBeyond, sh.request.n * 5));
    lines.push_back(Format("BENCH row=first_load copy=pause0 size=0 median_us=%.0f pauses_us=%.0f "
                           "beyond_pauses_us=%.0f min_us=%.0f max_us=%.0f n=%d ok=%d",
                           pause0.total.median, setPauses, pause0.total.median - setPauses, pause0.total.low, pause0.total.high,
                           pause0.total.n, pause0.ok ? 1 : 0));
    lines.push_back(Format("BENCH row=request_wall copy=pause0 size=64 median_us=%.0f n=%d", pause0.request.median,
                           pause0.request.n * 5));
    lines.push_back(Format("BENCH row=unload copy=pause0 size=0 median_us=%.0f n=%d", pause0.unload.median, pause0.unload.n));
    lines.push_back(Format("BENCH row=unload copy=nopause size=0 median_us=%.0f n=%d", np.unload.median, np.unload.n));
    lines.push_back(Format("BENCH row=unload copy=shipped size=0 median_us=%.0f pauses_us=%.0f n=%d",
                           sh.unload.median, kShippedPauseUs, sh.unload.n));

    // ---- memory: the module beside the helper making the same requests
    const std::string memSize = std::to_string(bench::kMemoryRequestBytes / 1024) + "KiB";
    double rssGrowthKiB = std::nan("");
    for (const Figures *f : {&memory, &directMemory}) {
        const bool isModule = f == &memory;
        const char *copy = isModule ? "nopause" : "helper";
        const double atLoad = Find(*f, "memory.after_load_kib");
        const bool echoed = Find(*f, "memory.echoed") == 1;
        rows.push_back({isModule ? "memory: RSS after load" : "memory: RSS after start", copy, "-", Fixed(atLoad, 0),
                        "", "", "KiB", echoed ? "" : "(WRONG ECHO)"});
        std::string line = Format("BENCH row=memory copy=%s size=%zu after_load_kib=%.0f", copy,
                                  bench::kMemoryRequestBytes, atLoad);
        for (int checkpoint : bench::kMemoryCheckpoints) {
            const double at = Find(*f, "memory.after_" + std::to_string(checkpoint) + "_kib");
            rows.push_back({"  after " + std::to_string(checkpoint) + " requests (growth)", copy, memSize,
                            Fixed(at, 0) + " (+" + Fixed(at - atLoad, 0) + ")", "", "", "KiB", ""});
            line += Format(" after_%d_kib=%.0f", checkpoint, at);
            if (checkpoint == 10000) {
                line += Format(" growth_10000_kib=%.0f", at - atLoad);
                if (isModule) rssGrowthKiB = at - atLoad;
            }
        }
        lines.push_back(line + (echoed ? " echoed=1" : " echoed=0"));
    }

    // ---- reloads: live classes and RSS at each checkpoint
    const bool reloadsOk = Find(reloads, "reloads.ok") == 1;
    std::string reloadLine = "BENCH row=reloads copy=nopause";
    for (int checkpoint : bench::kReloadCheckpoints) {
        const std::string at = std::to_string(checkpoint);
        const double classes = Find(reloads, "reloads.classes_" + at);
        const double rss = Find(reloads, "reloads.rss_" + at + "_kib");
        rows.push_back({"reloads: live classes after " + at, "nopause", "-", Fixed(classes, 0), "", "", "classes",
                        reloadsOk ? "" : "(FAILED)"});
        rows.push_back({"  RSS after " + at + " reloads", "nopause", "-", Fixed(rss, 0), "", "", "KiB", ""});
        reloadLine += Format(" classes_%d=%.0f rss_%d_kib=%.0f", checkpoint, classes, checkpoint, rss);
    }
    lines.push_back(reloadLine + (reloadsOk ? " ok=1" : " ok=0"));

    // ---- print
    std::printf("shiori-ruby benchmark (%s build; %ld CPUs online, %zu allowed; %d rounds, %d load processes)\n",
                SHIORI_BENCH_BUILD_TYPE, sysconf(_SC_NPROCESSORS_ONLN), cpus.size(), options.rounds,
                options.processes);
    std::printf(
        "copy: nopause = shiori-ruby-nopause.so (pause 0 ms, never shipped); shipped = shiori-ruby.so (100 ms);\n"
        "      pause0 = shiori-ruby.so with a ghost that sets Shiori::PAUSE_MS = 0;\n"
        "      driver = this program's own threads; helper = shiori-bench-direct (interpreter embedded directly).\n"
        "Request rows: median over rounds of each round's median; the handoff floor runs interleaved with the\n"
        "requests in the same child and under the same CPU placement.  GOAL request ratios: median over rounds\n"
        "of the ratio within a round, for both pinned placements and unpinned (as hosts run).\n\n");
    PrintTable(rows);
    std::printf("\n");
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
    std::printf("\n");
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        const std::string label = size.label;
        const std::string moduleKey = "module." + label + ".median_us";
        const std::string floorKey = "floor." + label + ".median_us";
        if (size.bytes <= kLargestSmallRequest) {
            Goal("overhead_" + label + "_vs_bridge_cross_cpu", PairedRatio(crossRuns, moduleKey, crossRuns, floorKey),
                 1.5);
            Goal("overhead_" + label + "_vs_bridge_same_cpu", PairedRatio(sameRuns, moduleKey, sameRuns, floorKey),
                 1.5);
            Goal("overhead_" + label + "_vs_bridge_unpinned", PairedRatio(freeRuns, moduleKey, freeRuns, floorKey),
                 1.5);
        } else {
            Goal("overhead_" + label + "_vs_copy_floor", PairedRatio(freeRuns, moduleKey, freeRuns, floorKey), 1.5);
        }
    }
    Goal("first_load_beyond_pauses_vs_bare_start", np.total.median / bare.median, 1.1);
    const double growthMiB = rssGrowthKiB / 1024.0;
    std::printf("GOAL rss_growth_after_10000_requests %s MiB (goal <= 1.0 MiB) %s\n", Fixed(growthMiB, 2).c_str(),
                std::isnan(growthMiB) ? "unknown" : growthMiB <= 1.0 ? "met" : "not met");
    const std::string first = std::to_string(bench::kReloadCheckpoints[0]);
    const std::string last = std::to_string(bench::kReloadCheckpoints[2]);
    const double classesFirst = Find(reloads, "reloads.classes_" + first);
    const double classesLast = Find(reloads, "reloads.classes_" + last);
    std::printf("GOAL reload_classes_%s_to_%s %s -> %s (goal: equal) %s\n", first.c_str(), last.c_str(),
                Fixed(classesFirst, 0).c_str(), Fixed(classesLast, 0).c_str(),
                !reloadsOk || std::isnan(classesFirst + classesLast) ? "unknown"
                : classesLast == classesFirst                       ? "met"
                                                                    : "not met");
    const double reloadGrowthMiB =
        (Find(reloads, "reloads.rss_" + last + "_kib") - Find(reloads, "reloads.rss_" + first + "_kib")) / 1024.0;
    std::printf("GOAL reload_rss_growth_%s_to_%s %s MiB (goal <= %s MiB) %s\n", first.c_str(), last.c_str(),
                Fixed(reloadGrowthMiB, 2).c_str(), Fixed(bench::kReloadMemoryGrowthGoalMiB, 1).c_str(),
                !reloadsOk || std::isnan(reloadGrowthMiB)                  ? "unknown"
                : reloadGrowthMiB <= bench::kReloadMemoryGrowthGoalMiB ? "met"
                                                                       : "not met");
    return 0;
}

// Requests in this very process, with collection bracketed for callgrind
// (--instr-atstart=no) and a summary on stderr; for profiling only.
int RunProfile(std::size_t bytes, int count, bool useShipped) {
    Ghost ghost;
    Module module(Beside(useShipped ? SHIORI_BENCH_SHIPPED_MODULE : SHIORI_BENCH_NOPAUSE_MODULE));
    if (module.Load(ghost.path()) != 1) {
        std::fprintf(stderr, "shiori-bench: the module declined to load\n");
        return 1;
    }
    const std::string payload = bench::Payload(bytes);
    bool echoed = true;
    for (int i = 0; i < std::min(count / 10 + 1, 1000); ++i) TimedRequest(module, payload, &echoed);
    std::vector<double> wall;
    wall.reserve(static_cast<std::size_t>(count));
    const std::int64_t cpu0 = bench::ProcessCpuNs();
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < count; ++i) wall.push_back(TimedRequest(module, payload, &echoed));
    CALLGRIND_STOP_INSTRUMENTATION;
    const double cpuUs = NsToUs(bench::ProcessCpuNs() - cpu0);
    module.Unload();
    std::fprintf(stderr, "profile: %zu bytes x %d: median %.2f us, cpu %.2f us/request%s\n", bytes, count,
                 bench::Median(wall), cpuUs / count, echoed ? "" : " (WRONG ECHO)");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") return RunChild(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--profile")
        return RunProfile(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]),
                          argc >= 5 && std::string(argv[4]) == "shipped");
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--processes" && i + 1 < argc) options.processes = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--rounds N] [--processes N]\n"
                         "       %s --profile BYTES COUNT [shipped]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    return RunAll(options);
}
