// The Windows benchmark, run under Wine on two CPUs (bench/run-windows.sh)
// against a real x86 Ruby carried as ruby\bin\ and ruby\lib\ beside the
// modules.  Every floor is measured in the same run as the row it bounds:
//   - a small request (64 B, 4 KiB) through the module built without the
//     pause, in three placements of its threads, against the bridge floor:
//     the best handoff of a (pointer, length) between two threads that
//     Win32 gives (bench/windows_handoff.h), measured in this process in
//     slices between the module's requests under the same placement, plus
//     the same request made directly on the interpreter
//     (shiori-bench-windows-direct, run in the same round);
//   - a large request (1 MiB, 16 MiB) against one copy in, the script's own
//     work (the direct helper's call on a String made beforehand) and one
//     copy out, the copies timed here into warm buffers;
//   - what the Win32 calls of the module's channel cost, alone and in round
//     trips between two threads placed as the module's (the reading of a
//     missed goal);
//   - the first load of that module in a fresh process, against the direct
//     helper's start in a fresh process: from the interpreter DLL's load to
//     Shiori.new, as the load does it;
//   - the growth of the process's committed private memory over 10,000
//     requests;
//   - live classes and committed private memory over 1,000 reloads of a
//     ghost on the kit, in a fresh process.
// Prints figures; nothing here is a test.
//
//   shiori-bench-windows.exe [ROUNDS] [--no-reloads]   the full run (5
//                                 rounds), or without the reloads' minutes
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/windows_common.h"
#include "bench/windows_handoff.h"
#include "bench/windows_win32_calls.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using winbench::NowUs;

// ------------------------------------------------------ child processes

std::string RunSelf(const char *mode) {
    char self[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    return winbench::RunAndRead(self, mode);
}

double RunSelfNumber(const char *mode) {
    const std::string out = RunSelf(mode);
    return out.empty() ? std::nan("") : std::atof(out.c_str());
}

// The direct helper with the ghost's folder.  The folder ends in a
// backslash, doubled inside the quotes so that it does not quote the quote.
std::map<std::string, double> RunHelper(const char *mode, const Ghost &ghost) {
    return winbench::ParseReport(winbench::RunAndRead(winbench::ProgramFolder() + SHIORI_BENCH_WINDOWS_DIRECT,
                                                      std::string(mode) + " \"" + ghost.path() + "\\\""));
}

// The first load of the module without its pause, in this fresh process.
int FirstLoadChild() {
    Ghost ghost(bench::kEchoScript);
    ModuleHost module(testing_support::ProgramFolder() + SHIORI_RUBY_NOPAUSE_MODULE);
    const double start = NowUs();
    const int verdict = module.Load(ghost.path());
    const double ms = (NowUs() - start) / 1000.0;
    if (verdict != 1) return 1;
    std::printf("%.3f\n", ms);
    std::fflush(stdout);
    module.Unload();
    return 0;
}

// The reloading ghost loaded, asked and unloaded a thousand times in this
// fresh process; at each checkpoint a line "RELOADS classes memory_kib".
int ReloadsChild() {
    Ghost ghost(bench::kReloadingScript);
    ModuleHost module(testing_support::ProgramFolder() + SHIORI_RUBY_NOPAUSE_MODULE);
    for (int reloads = 1; reloads <= bench::kReloadCheckpoints[2]; ++reloads) {
        if (module.Load(ghost.path()) != 1) return 1;
        if (module.Request(bench::kBootRequest).bytes.rfind("SHIORI/3.0 200 OK\r\n", 0) != 0) return 1;
        if (bench::IsReloadCheckpoint(reloads)) {
            const int classes = bench::LiveClassesOf(module.Request(bench::kLiveClassesRequest).bytes);
            std::printf("%d %d %.0f\n", reloads, classes, testing_support::BytesInUse() / 1024.0);
        }
        if (module.Unload() != 1) return 1;
    }
    std::fflush(stdout);
    return 0;
}

// ------------------------------------------------------------ placement

using bench::Placement;
using bench::PlacementName;
constexpr Placement kPlacements[] = {Placement::Cross, Placement::Same, Placement::Free};

struct Masks {
    DWORD_PTR caller, worker;
    // Whether the two sides can run at once: only then does the floor spin.
    bool spins() const { return winbench::CpusIn(caller | worker) > 1; }
};

// The last CPUs of the process's mask, as the Linux driver takes them.
Masks MasksOf(Placement placement, DWORD_PTR process) {
    const DWORD_PTR worker = winbench::HighestCpu(process);
    const DWORD_PTR caller = winbench::HighestCpu(process & ~worker);
    switch (placement) {
    case Placement::Cross: return {caller, worker};
    case Placement::Same: return {worker, worker};
    case Placement::Free: break;
    }
    return {process, process};
}

// The threads of this process other than the calling one, opened so that
// they can be moved.  Right after load(): the module's worker and whatever
// the interpreter started.  A thread made under Windows (and Wine) starts
// with the process's mask, not its creator's, so the worker is moved after
// the load rather than inheriting the caller's pin.
std::vector<HANDLE> OtherThreads() {
    std::vector<HANDLE> threads;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId() || entry.th32ThreadID == ::GetCurrentThreadId())
            continue;
        if (HANDLE thread = ::OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID))
            threads.push_back(thread);
    }
    ::CloseHandle(snapshot);
    return threads;
}

// Moves the calling thread, and the threads of the worker's side.
bool Place(const Masks &masks, const std::vector<HANDLE> &workerSide) {
    bool ok = ::SetThreadAffinityMask(::GetCurrentThread(), masks.caller) != 0;
    for (HANDLE thread : workerSide) ok = ::SetThreadAffinityMask(thread, masks.worker) != 0 && ok;
    ::Sleep(1);  // lets a moved thread reach its CPU
    return ok;
}

// ------------------------------------------------------------ figures

// Per-round medians and 90th percentiles of each row, and the samples'
// count over rounds.
struct Rows {
    struct Row {
        std::vector<double> medians, p90s;
        std::size_t n = 0;
    };
    std::map<std::string, Row> rows;

    void Add(const std::string &key, const std::vector<double> &samples) {
        Row &row = rows[key];
        row.medians.push_back(bench::Median(samples));
        row.p90s.push_back(bench::Quantile(samples, 0.9));
        row.n += samples.size();
    }
    void AddValue(const std::string &key, double value) {
        Row &row = rows[key];
        row.medians.push_back(value);
        row.p90s.push_back(value);
        ++row.n;
    }
    // This round's median of a row (the last one added).
    double Last(const std::string &key) const {
        auto it = rows.find(key);
        return it == rows.end() || it->second.medians.empty() ? std::nan("") : it->second.medians.back();
    }
    struct Summary {
        double median = std::nan(""), p90 = std::nan(""), low = std::nan(""), high = std::nan("");
        std::size_t rounds = 0, n = 0;
    };
    Summary Of(const std::string &key) const {
        Summary s;
        auto it = rows.find(key);
        if (it == rows.end() || it->second.medians.empty()) return s;
        const Row &row = it->second;
        s.median = bench::Median(row.medians);
        s.p90 = bench::Median(row.p90s);
        s.low = *std::min_element(row.medians.begin(), row.medians.end());
        s.high = *std::max_element(row.medians.begin(), row.medians.end());
        s.rounds = row.medians.size();
        s.n = row.n;
        return s;
    }
};

using bench::Format;

struct TableLine {
    std::string row, placement, size;
    Rows::Summary s;
    std::string unit;
};

void PrintTable(const std::vector<TableLine> &lines) {
    std::printf("%-72s %-9s %-6s %11s %11s %-3s %7s\n", "row", "placement", "size", "median", "p90", "", "n");
    for (const TableLine &l : lines) {
        if (l.unit.empty()) {
            std::printf("%s\n", l.row.c_str());
            continue;
        }
        const int digits = l.s.median >= 100 ? 0 : l.s.median >= 1 ? 1 : 3;
        std::printf("%-72s %-9s %-6s %11.*f %11.*f %-3s %7zu\n", l.row.c_str(), l.placement.c_str(), l.size.c_str(),
                    digits, l.s.median, digits, l.s.p90, l.unit.c_str(), l.s.n);
    }
}

void Goal(const std::string &name, double ratio, double limit) {
    std::printf("GOAL %s %.2fx (goal <= %.1fx) %s\n", name.c_str(), ratio, limit,
                std::isnan(ratio) ? "unknown" : ratio <= limit ? "met" : "not met");
}

// ------------------------------------------------------------ requests

bool SameBytes(shiori_block reply, long length, const std::string &expected) {
    return reply != nullptr && length == static_cast<long>(expected.size()) &&
           std::memcmp(reply, expected.data(), expected.size()) == 0;
}

// `count` requests, one at a time: the block is written right before its
// request and the reply checked and released right after it, outside the
// timed window, as the Linux driver times them.
bool TimeModule(ModuleHost &module, const std::string &payload, int count, std::vector<double> *samples) {
    bool echoed = true;
    for (int i = 0; i < count; ++i) {
        shiori_block block = testing_support::Block(payload);
        long length = static_cast<long>(payload.size());
        const double t0 = NowUs();
        shiori_block reply = module.request(block, &length);
        const double us = NowUs() - t0;
        if (!SameBytes(reply, length, payload)) echoed = false;
        if (reply != nullptr) module_client::FreeBlock(reply);
        if (samples) samples->push_back(us);
    }
    return echoed;
}

void TimeHandoff(winbench::HandoffPair &pair, const std::string &payload, int count, std::vector<double> *samples) {
    for (int i = 0; i < count; ++i) {
        std::size_t length = 0;
        const double t0 = NowUs();
        const char *answer = pair.RoundTrip(payload.data(), payload.size(), &length);
        const double us = NowUs() - t0;
        if (answer != payload.data() || length != payload.size()) std::abort();
        if (samples) samples->push_back(us);
    }
}

// Slices in which a size's requests alternate with the floors' round trips.
constexpr int kInterleaveSlices = 20;

std::string Key(const char *what, Placement placement, const char *size) {
    return std::string(what) + "." + PlacementName(placement) + "." + size;
}

// A copy of `bytes` between two buffers that were written before: median
// over `count`, microseconds.
std::vector<double> TimeCopy(char *to, const char *from, std::size_t bytes, int count) {
    std::vector<double> samples;
    std::memcpy(to, from, bytes);
    for (int i = 0; i < count; ++i) {
        const double t0 = NowUs();
        std::memcpy(to, from, bytes);
        samples.push_back(NowUs() - t0);
    }
    return samples;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--first-load") == 0) return FirstLoadChild();
    if (argc > 1 && std::strcmp(argv[1], "--reloads") == 0) return ReloadsChild();
    int rounds = 5;
    bool withReloads = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-reloads") == 0) withReloads = false;
        else rounds = std::max(1, std::atoi(argv[i]));
    }

    const DWORD_PTR process = winbench::ProcessMask();
    if (winbench::CpusIn(process) < 2) {
        std::fprintf(stderr, "windows-bench: the cross-CPU placement needs two CPUs; this process has %d\n",
                     winbench::CpusIn(process));
        return 1;
    }
    Ghost ghost(bench::kEchoScript);
    ModuleHost module(testing_support::ProgramFolder() + SHIORI_RUBY_NOPAUSE_MODULE);
    if (module.Load(ghost.path()) != 1) {
        std::fprintf(stderr, "windows-bench: the module did not load: %s\n", ghost.Console().c_str());
        return 1;
    }
    // Before the floors' threads exist: the module's.
    const std::vector<HANDLE> moduleThreads = OtherThreads();

    // Memory over 10,000 requests, after a warm-up, and after 30,000: the
    // last tells growth that levels off from growth that goes on.
    const std::string small(64, 'q');
    for (int i = 0; i < 1000; ++i) module.Request(small);
    const std::size_t before = testing_support::BytesInUse();
    for (int i = 0; i < 10000; ++i) module.Request(small);
    const std::size_t after = testing_support::BytesInUse();
    for (int i = 0; i < 20000; ++i) module.Request(small);
    const std::size_t after30000 = testing_support::BytesInUse();
    const double growthMiB = (static_cast<double>(after) - static_cast<double>(before)) / 1024.0 / 1024.0;

    winbench::HandoffPair address(winbench::Blocking::Address), event(winbench::Blocking::Event);
    std::vector<HANDLE> workerSide = moduleThreads;
    workerSide.push_back(address.peer());
    workerSide.push_back(event.peer());

    Rows rows;
    std::map<std::string, std::vector<double>> ratios;  // per round
    std::map<std::string, int> addressWins;             // rounds in which WaitOnAddress was the faster
    std::map<std::string, std::string> callLabels;
    std::vector<std::string> callKeys;
    bool echoed = true, placed = true;
    auto noteCalls = [&](const std::vector<winbench::CallRow> &calls, const std::string &suffix) {
        for (const winbench::CallRow &call : calls) {
            const std::string key = call.key + suffix;
            if (!callLabels.count(key)) callKeys.push_back(key);
            callLabels[key] = call.label;
            rows.Add("call." + key, call.samples);
        }
    };

    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "windows-bench: round %d of %d\n", round + 1, rounds);
        // Small requests in each placement, the floors' handoffs between them.
        for (Placement placement : kPlacements) {
            const Masks masks = MasksOf(placement, process);
            placed = Place(masks, workerSide) && placed;
            address.SetSpin(masks.spins());
            event.SetSpin(masks.spins());
            for (const bench::RequestSize &size : bench::kRequestSizes) {
                if (size.bytes > winbench::kLargestSmallRequest) continue;
                const std::string payload = bench::Payload(size.bytes);
                const int count = winbench::CountOf(size), warmup = winbench::WarmupOf(size);
                echoed = TimeModule(module, payload, warmup, nullptr) && echoed;
                TimeHandoff(address, payload, warmup, nullptr);
                TimeHandoff(event, payload, warmup, nullptr);
                std::vector<double> moduleUs, addressUs, eventUs;
                for (int slice = 0; slice < kInterleaveSlices; ++slice) {
                    const int n = count / kInterleaveSlices + (slice < count % kInterleaveSlices ? 1 : 0);
                    echoed = TimeModule(module, payload, n, &moduleUs) && echoed;
                    TimeHandoff(address, payload, n, &addressUs);
                    TimeHandoff(event, payload, n, &eventUs);
                }
                rows.Add(Key("module", placement, size.label), moduleUs);
                rows.Add(Key("handoff_address", placement, size.label), addressUs);
                rows.Add(Key("handoff_event", placement, size.label), eventUs);
            }
            // The channel's calls, round trips placed as the module's threads are.
            noteCalls(winbench::RoundTripCosts(masks.worker, 1000), std::string(".") + PlacementName(placement));
        }
        // Large requests, unpinned, and the copies of their floor.
        const Masks free = MasksOf(Placement::Free, process);
        placed = Place(free, workerSide) && placed;
        for (const bench::RequestSize &size : bench::kRequestSizes) {
            if (size.bytes <= winbench::kLargestSmallRequest) continue;
            const std::string payload = bench::Payload(size.bytes);
            const int count = winbench::CountOf(size), warmup = winbench::WarmupOf(size);
            echoed = TimeModule(module, payload, warmup, nullptr) && echoed;
            std::vector<double> moduleUs;
            echoed = TimeModule(module, payload, count, &moduleUs) && echoed;
            rows.Add(Key("module", Placement::Free, size.label), moduleUs);
            std::vector<char> in(size.bytes, 'x'), out(size.bytes, 'y');
            rows.Add(std::string("copy_in.") + size.label, TimeCopy(in.data(), payload.data(), size.bytes, count));
            rows.Add(std::string("copy_out.") + size.label, TimeCopy(out.data(), in.data(), size.bytes, count));
            noteCalls({winbench::FreshBlockCost(size.bytes, size.label, payload, count)}, "");
        }
        noteCalls(winbench::SingleCallCosts(2000), "");
        // The direct floor of this round, in a process of its own.
        const std::map<std::string, double> direct = RunHelper("requests", ghost);
        for (const bench::RequestSize &size : bench::kRequestSizes) {
            for (const char *what : {"direct", "call"}) {
                const std::string key = std::string(what) + "." + size.label;
                auto it = direct.find(key + ".median_us");
                if (it == direct.end()) continue;
                Rows::Row &row = rows.rows[key];
                row.medians.push_back(it->second);
                row.p90s.push_back(direct.at(key + ".p90_us"));
                row.n += static_cast<std::size_t>(direct.at(key + ".n"));
            }
            auto ok = direct.find(std::string("direct.") + size.label + ".echoed");
            if (ok == direct.end() || ok->second != 1) echoed = false;
        }
        // This round's floors and ratios.
        for (const bench::RequestSize &size : bench::kRequestSizes) {
            const std::string label = size.label;
            if (size.bytes <= winbench::kLargestSmallRequest) {
                for (Placement placement : kPlacements) {
                    const double a = rows.Last(Key("handoff_address", placement, size.label));
                    const double e = rows.Last(Key("handoff_event", placement, size.label));
                    const double bridge = std::min(a, e) + rows.Last("direct." + label);
                    if (a <= e) ++addressWins[Key("", placement, size.label)];
                    rows.AddValue(Key("bridge", placement, size.label), bridge);
                    ratios[Key("", placement, size.label)].push_back(
                        rows.Last(Key("module", placement, size.label)) / bridge);
                }
            } else {
                const double floor =
                    rows.Last("copy_in." + label) + rows.Last("call." + label) + rows.Last("copy_out." + label);
                rows.AddValue("large_floor." + label, floor);
                ratios["large." + label].push_back(rows.Last(Key("module", Placement::Free, size.label)) / floor);
            }
        }
    }
    module.Unload();

    // First loads against the direct helper's start, each in fresh
    // processes, alternated.
    for (int round = 0; round < rounds; ++round) {
        rows.AddValue("first_load", RunSelfNumber("--first-load") * 1000.0);
        const std::map<std::string, double> start = RunHelper("start", ghost);
        for (const char *phase : {"total", "loadlibrary", "setup", "options", "evaluate", "new"}) {
            auto it = start.find(std::string("start.") + phase + "_us");
            rows.AddValue(std::string("start.") + phase, it == start.end() ? std::nan("") : it->second);
        }
    }

    // Reloads in a fresh process: live classes and committed memory at each
    // checkpoint, the first against the last.
    const std::string reloads = withReloads ? RunSelf("--reloads") : std::string();

    // ---- the table
    std::vector<TableLine> table;
    std::vector<std::string> bench;
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        if (size.bytes > winbench::kLargestSmallRequest) continue;
        for (Placement placement : kPlacements) {
            const char *place = PlacementName(placement);
            const Rows::Summary m = rows.Of(Key("module", placement, size.label));
            const Rows::Summary a = rows.Of(Key("handoff_address", placement, size.label));
            const Rows::Summary e = rows.Of(Key("handoff_event", placement, size.label));
            const Rows::Summary d = rows.Of(std::string("direct.") + size.label);
            const Rows::Summary b = rows.Of(Key("bridge", placement, size.label));
            table.push_back({"request, PAUSE_MS 0 module", place, size.label, m, "us"});
            table.push_back({"  handoff floor, spin then WaitOnAddress", place, size.label, a, "us"});
            table.push_back({"  handoff floor, spin then auto-reset event", place, size.label, e, "us"});
            table.push_back({"  direct call (helper: rb_str_new + rb_funcallv + copy out)", "-", size.label, d, "us"});
            table.push_back({"  bridge floor = faster handoff + direct call", place, size.label, b, "us"});
            bench.push_back(Format("BENCH row=request copy=nopause placement=%s size=%zu median_us=%.3f p90_us=%.3f "
                                   "round_min_us=%.3f round_max_us=%.3f rounds=%zu n=%zu echoed=%d",
                                   place, size.bytes, m.median, m.p90, m.low, m.high, m.rounds, m.n, echoed ? 1 : 0));
            bench.push_back(Format("BENCH row=handoff_floor blocking=address placement=%s size=%zu median_us=%.3f "
                                   "p90_us=%.3f spins=%d n=%zu",
                                   place, size.bytes, a.median, a.p90, MasksOf(placement, process).spins() ? 1 : 0, a.n));
            bench.push_back(Format("BENCH row=handoff_floor blocking=event placement=%s size=%zu median_us=%.3f "
                                   "p90_us=%.3f spins=%d n=%zu",
                                   place, size.bytes, e.median, e.p90, MasksOf(placement, process).spins() ? 1 : 0, e.n));
            bench.push_back(Format("BENCH row=bridge_floor placement=%s size=%zu median_us=%.3f address_faster_rounds=%d "
                                   "rounds=%zu",
                                   place, size.bytes, b.median, addressWins[Key("", placement, size.label)], b.rounds));
        }
        const Rows::Summary d = rows.Of(std::string("direct.") + size.label);
        bench.push_back(Format("BENCH row=direct copy=helper size=%zu median_us=%.3f p90_us=%.3f n=%zu", size.bytes,
                               d.median, d.p90, d.n));
    }
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        if (size.bytes <= winbench::kLargestSmallRequest) continue;
        const std::string label = size.label;
        const Rows::Summary m = rows.Of(Key("module", Placement::Free, size.label));
        const Rows::Summary in = rows.Of("copy_in." + label), out = rows.Of("copy_out." + label);
        const Rows::Summary call = rows.Of("call." + label), d = rows.Of("direct." + label);
        const Rows::Summary f = rows.Of("large_floor." + label);
        table.push_back({"request, PAUSE_MS 0 module", "unpinned", size.label, m, "us"});
        table.push_back({"  copy in (memcpy into a warm buffer)", "unpinned", size.label, in, "us"});
        table.push_back({"  the script's work (helper: rb_funcallv on a made String)", "-", size.label, call, "us"});
        table.push_back({"  copy out (memcpy into a warm buffer)", "unpinned", size.label, out, "us"});
        table.push_back({"  large floor = copy in + script's work + copy out", "-", size.label, f, "us"});
        table.push_back({"  direct call (helper: rb_str_new + rb_funcallv + copy out)", "-", size.label, d, "us"});
        bench.push_back(Format("BENCH row=request copy=nopause placement=unpinned size=%zu median_us=%.3f p90_us=%.3f "
                               "round_min_us=%.3f round_max_us=%.3f rounds=%zu n=%zu echoed=%d",
                               size.bytes, m.median, m.p90, m.low, m.high, m.rounds, m.n, echoed ? 1 : 0));
        bench.push_back(Format("BENCH row=large_floor size=%zu median_us=%.3f copy_in_us=%.3f call_us=%.3f "
                               "copy_out_us=%.3f rounds=%zu",
                               size.bytes, f.median, in.median, call.median, out.median, f.rounds));
        bench.push_back(Format("BENCH row=direct copy=helper size=%zu median_us=%.3f p90_us=%.3f n=%zu", size.bytes,
                               d.median, d.p90, d.n));
    }
    const Rows::Summary load = rows.Of("first_load"), start = rows.Of("start.total");
    table.push_back({"first load, PAUSE_MS 0 module (fresh process)", "-", "-", load, "us"});
    table.push_back({"  helper start: LoadLibrary to Shiori.new (fresh process)", "-", "-", start, "us"});
    for (const char *phase : {"loadlibrary", "setup", "options", "evaluate", "new"})
        table.push_back({std::string("    ") + phase, "-", "-", rows.Of(std::string("start.") + phase), "us"});
    bench.push_back(Format("BENCH row=first_load copy=nopause median_us=%.0f min_us=%.0f max_us=%.0f n=%zu", load.median,
                           load.low, load.high, load.n));
    bench.push_back(Format("BENCH row=bare_start copy=helper median_us=%.0f loadlibrary_us=%.0f setup_us=%.0f "
                           "options_us=%.0f evaluate_us=%.0f new_us=%.0f min_us=%.0f max_us=%.0f n=%zu",
                           start.median, rows.Of("start.loadlibrary").median, rows.Of("start.setup").median,
                           rows.Of("start.options").median, rows.Of("start.evaluate").median,
                           rows.Of("start.new").median, start.low, start.high, start.n));

    table.push_back({"", "", "", {}, ""});
    table.push_back({"Win32 calls of the module's channel, in this process:", "", "", {}, ""});
    for (const std::string &key : callKeys) {
        const std::size_t dot = key.find('.');
        const std::string place = dot == std::string::npos ? "-" : key.substr(dot + 1);
        const Rows::Summary s = rows.Of("call." + key);
        table.push_back({"  " + callLabels[key], place, "-", s, "us"});
        bench.push_back(Format("BENCH row=win32_call call=%s placement=%s median_us=%.3f p90_us=%.3f n=%zu",
                               key.substr(0, dot).c_str(), place.c_str(), s.median, s.p90, s.n));
    }

    const int workerCpu = winbench::CpuNumber(winbench::HighestCpu(process));
    const int callerCpu = winbench::CpuNumber(winbench::HighestCpu(process & ~winbench::HighestCpu(process)));
    std::printf("shiori-ruby Windows benchmark (%d rounds; the process may run on %d CPUs; cross-CPU: caller on CPU "
                "%d, worker side on CPU %d; same CPU: all on CPU %d; %zu module threads moved with the worker%s)\n",
                rounds, winbench::CpusIn(process), callerCpu, workerCpu, workerCpu, moduleThreads.size(),
                placed ? "" : "; SOME PLACEMENTS FAILED");
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    std::printf("Request rows: median over rounds of each round's median (p90 likewise); n counts the samples\n"
                "over rounds (the rounds, for the floors made of sums).  The floors' handoffs alternate with the\n"
                "module's requests in %d slices, in this process, under the same placement; the direct helper\n"
                "runs once a round.  GOAL ratios: median over rounds of the ratio within a round.  The clock\n"
                "ticks every %.2f us.%s\n\n",
                kInterleaveSlices, 1e6 / static_cast<double>(frequency.QuadPart),
                echoed ? "" : "  SOME ANSWERS WERE WRONG.");
    PrintTable(table);
    std::printf("committed private memory: %.0f KiB before, %.0f KiB after 10,000 requests, %.0f KiB after 30,000\n",
                before / 1024.0, after / 1024.0, after30000 / 1024.0);
    int at = 0, classes = 0, firstClasses = -1, lastClasses = -1, checkpoints = 0;
    double kib = 0, firstKib = 0, lastKib = 0;
    for (const char *line = reloads.c_str(); std::sscanf(line, "%d %d %lf", &at, &classes, &kib) == 3;) {
        std::printf("reloads: after %-5d live classes %6d, committed private memory %8.0f KiB\n", at, classes, kib);
        if (checkpoints++ == 0) firstClasses = classes, firstKib = kib;
        lastClasses = classes, lastKib = kib;
        line = std::strchr(line, '\n');
        if (line == nullptr) break;
        ++line;
    }
    std::printf("\n");
    for (const std::string &line : bench) std::printf("%s\n", line.c_str());
    std::printf("BENCH row=memory copy=nopause size=64 before_kib=%.0f after_10000_kib=%.0f after_30000_kib=%.0f\n",
                before / 1024.0, after / 1024.0, after30000 / 1024.0);
    std::printf("\n");
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        if (size.bytes <= winbench::kLargestSmallRequest) {
            for (Placement placement : kPlacements)
                Goal(std::string("request_") + size.label + "_vs_bridge_floor_" + PlacementName(placement),
                     bench::Median(ratios[Key("", placement, size.label)]), 1.5);
        } else {
            Goal(std::string("request_") + size.label + "_vs_copies_and_script", bench::Median(ratios[std::string("large.") + size.label]),
                 1.3);
        }
    }
    Goal("first_load_vs_bare_start", load.median / start.median, 1.2);
    std::printf("GOAL memory_growth_10000_requests %.2f MiB (goal <= 1.0 MiB) %s\n", growthMiB,
                growthMiB <= 1.0 ? "met" : "not met");
    const bool complete = checkpoints == static_cast<int>(std::size(bench::kReloadCheckpoints));
    std::printf("GOAL reload_classes_10_to_1000 %d -> %d (goal: equal) %s\n", firstClasses, lastClasses,
                !complete ? "unknown" : firstClasses == lastClasses ? "met" : "not met");
    const double reloadGrowthMiB = complete ? (lastKib - firstKib) / 1024.0 : std::nan("");
    std::printf("GOAL reload_memory_growth_10_to_1000 %.2f MiB (goal <= %.1f MiB) %s\n", reloadGrowthMiB,
                bench::kReloadMemoryGrowthGoalMiB,
                std::isnan(reloadGrowthMiB) ? "unknown" : reloadGrowthMiB <= bench::kReloadMemoryGrowthGoalMiB ? "met" : "not met");
    return 0;
}
