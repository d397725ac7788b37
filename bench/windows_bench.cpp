// The Windows benchmark, run under Wine pinned to one CPU (bench/run-windows.sh)
// against a real x86 Ruby carried as ruby\bin\ and ruby\lib\ beside the
// modules.  Each row beside the floor measured in the same run:
//   - a request through the module built without the pause, per size,
//     against a Win32 thread-message handoff (PostThreadMessage to a thread
//     in GetMessage, an event back) plus the reply's GlobalAlloc and copy;
//   - the first load of that module in a fresh process, against a bare
//     start of the same interpreter DLL in a fresh process;
//   - the growth of the process's committed private memory over 10,000
//     requests;
//   - live classes and committed private memory over 1,000 reloads of a
//     ghost on the kit, in a fresh process.
// Prints figures; nothing here is a test.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

double NowUs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

const char kEcho[] = "class Shiori\n  def load(dir) = true\n  def unload = true\n  def request(t) = t\nend\n";

// ------------------------------------------------------------ the floor

HANDLE g_done = nullptr;

unsigned __stdcall Peer(void *) {
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists
    ::SetEvent(g_done);
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) ::SetEvent(g_done);
    return 0;
}

// One round trip to a thread waiting in GetMessage and back through an
// event, with the blocks and copies of the bytes: microseconds each.
std::vector<double> HandoffFloor(std::size_t bytes, int count, int warmup) {
    g_done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned id = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Peer, nullptr, 0, &id));
    ::WaitForSingleObject(g_done, INFINITE);
    const std::string payload(bytes, 'q');
    std::vector<double> samples;
    for (int i = 0; i < count + warmup; ++i) {
        const double start = NowUs();
        ::ResetEvent(g_done);
        ::PostThreadMessageA(id, WM_APP, 0, 0);
        ::WaitForSingleObject(g_done, INFINITE);
        // The copies every bridge of this shape makes beyond the handoff:
        // the host's request block, the interpreter's String of it, the
        // reply block, and the host reading the reply.
        HGLOBAL request = ::GlobalAlloc(GMEM_FIXED, bytes + 1);
        std::memcpy(request, payload.data(), bytes);
        char *text = static_cast<char *>(std::malloc(bytes + 1));
        std::memcpy(text, request, bytes);
        ::GlobalFree(request);
        HGLOBAL reply = ::GlobalAlloc(GMEM_FIXED, bytes == 0 ? 1 : bytes);
        std::memcpy(reply, text, bytes);
        std::free(text);
        std::string read(static_cast<const char *>(reply), bytes);
        ::GlobalFree(reply);
        if (i >= warmup) samples.push_back(NowUs() - start);
    }
    ::PostThreadMessageA(id, WM_QUIT, 0, 0);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    ::CloseHandle(g_done);
    return samples;
}

// ------------------------------------------------------ child processes

// Runs this program again with `mode`; its standard output.
std::string RunChildOutput(const char *mode) {
    char self[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ::CreatePipe(&read, &write, &inherit, 0);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::string line = std::string("\"") + self + "\" " + mode;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return "";
    ::CloseHandle(write);
    std::string out;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(read);
    return out;
}

// Its standard output's one number.
double RunChild(const char *mode) {
    const std::string out = RunChildOutput(mode);
    return out.empty() ? -1 : std::atof(out.c_str());
}

// The first load of the module without its pause, in this fresh process.
int FirstLoadChild() {
    Ghost ghost(kEcho);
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

// A bare start of the same interpreter: its DLL loaded by its full path,
// set up and handed an empty program, as the module does, with nothing else.
int BareStartChild() {
    const std::string dll = testing_support::ProgramFolder() + "ruby\\bin\\" + testing_support::RealInterpreterDll();
    const double start = NowUs();
    HMODULE ruby = ::LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (ruby == nullptr) return 1;
    auto sysinit = reinterpret_cast<void (*)(int *, char ***)>(reinterpret_cast<void *>(::GetProcAddress(ruby, "ruby_sysinit")));
    auto setup = reinterpret_cast<int (*)()>(reinterpret_cast<void *>(::GetProcAddress(ruby, "ruby_setup")));
    auto options = reinterpret_cast<void *(*)(int, char **)>(reinterpret_cast<void *>(::GetProcAddress(ruby, "ruby_options")));
    auto executable = reinterpret_cast<int (*)(void *, int *)>(reinterpret_cast<void *>(::GetProcAddress(ruby, "ruby_executable_node")));
    if (!sysinit || !setup || !options || !executable) return 1;
    int argc = 0;
    char **argv = nullptr;
    sysinit(&argc, &argv);
    if (setup() != 0) return 1;
    char name[] = "ruby", noGems[] = "--disable-gems", noRubyopt[] = "--disable-rubyopt", e[] = "-e", empty[] = "";
    char *args[] = {name, noGems, noRubyopt, e, empty, nullptr};
    int status = 0;
    if (!executable(options(5, args), &status)) return 1;
    std::printf("%.3f\n", (NowUs() - start) / 1000.0);
    std::fflush(stdout);
    ::TerminateProcess(::GetCurrentProcess(), 0);  // no interpreter clean-up in the figure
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

struct Stats {
    double median, p90;
};

Stats Of(const std::vector<double> &samples) {
    return {bench::Median(samples), bench::Quantile(samples, 0.9)};
}

void Row(const char *row, const char *size, Stats s, const char *unit, std::size_t n) {
    std::printf("%-34s %-6s %12.1f %12.1f %-3s %6zu\n", row, size, s.median, s.p90, unit, n);
}

void Goal(const std::string &name, double value, double limit, const char *unit) {
    std::printf("goal %-40s %10.2f%s (limit %.2f%s) %s\n", name.c_str(), value, unit, limit, unit,
                value <= limit ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--first-load") == 0) return FirstLoadChild();
    if (argc > 1 && std::strcmp(argv[1], "--bare-start") == 0) return BareStartChild();
    if (argc > 1 && std::strcmp(argv[1], "--reloads") == 0) return ReloadsChild();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;

    std::printf("%-34s %-6s %12s %12s %-3s %6s\n", "row", "size", "median", "p90", "", "n");
    // Requests: the module and its floor, interleaved round by round.
    Ghost ghost(kEcho);
    ModuleHost module(testing_support::ProgramFolder() + SHIORI_RUBY_NOPAUSE_MODULE);
    if (module.Load(ghost.path()) != 1) {
        std::fprintf(stderr, "windows-bench: the module did not load: %s\n", ghost.Console().c_str());
        return 1;
    }
    // Memory over 10,000 requests, after a warm-up.
    const std::string small(64, 'q');
    for (int i = 0; i < 1000; ++i) module.Request(small);
    const std::size_t before = testing_support::BytesInUse();
    for (int i = 0; i < 10000; ++i) module.Request(small);
    const std::size_t after = testing_support::BytesInUse();
    const double growthKiB = (static_cast<double>(after) - static_cast<double>(before)) / 1024.0;
    std::printf("committed private memory: %.0f KiB before, %.0f KiB after 10,000 requests\n", before / 1024.0,
                after / 1024.0);
    Goal("memory_growth_10000_requests", growthKiB / 1024.0, 1.0, " MiB");
    for (const bench::RequestSize &size : bench::kRequestSizes) {
        const int count = size.count / 4, warmup = size.warmup / 4;
        const std::string request(size.bytes, 'q');
        std::vector<double> medians, floorMedians;
        std::vector<double> all, floorAll;
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> samples;
            for (int i = 0; i < count + warmup; ++i) {
                const double start = NowUs();
                const auto reply = module.Request(request);
                const double us = NowUs() - start;
                if (reply.bytes.size() != size.bytes) {
                    std::fprintf(stderr, "windows-bench: a %zu-byte reply to a %zu-byte request\n",
                                 reply.bytes.size(), size.bytes);
                    return 1;
                }
                if (i >= warmup) samples.push_back(us);
            }
            const std::vector<double> floor = HandoffFloor(size.bytes, count, warmup);
            medians.push_back(bench::Median(samples));
            floorMedians.push_back(bench::Median(floor));
            all.insert(all.end(), samples.begin(), samples.end());
            floorAll.insert(floorAll.end(), floor.begin(), floor.end());
        }
        Stats moduleStats{bench::Median(medians), bench::Quantile(all, 0.9)};
        Stats floorStats{bench::Median(floorMedians), bench::Quantile(floorAll, 0.9)};
        Row("request, PAUSE_MS 0 module", size.label, moduleStats, "us", all.size());
        Row("handoff + copies floor", size.label, floorStats, "us", floorAll.size());
        Goal(std::string("request_") + size.label + "_vs_floor", moduleStats.median / floorStats.median, 1.5, "x");
    }

    module.Unload();

    // First load against a bare start, each in fresh processes, alternated.
    std::vector<double> loads, starts;
    for (int round = 0; round < rounds; ++round) {
        loads.push_back(RunChild("--first-load"));
        starts.push_back(RunChild("--bare-start"));
    }
    Row("first load, PAUSE_MS 0 module", "-", Of(loads), "ms", loads.size());
    Row("bare interpreter start floor", "-", Of(starts), "ms", starts.size());
    Goal("first_load_vs_bare_start", bench::Median(loads) / bench::Median(starts), 1.5, "x");

    // Reloads in a fresh process: live classes and committed memory at each
    // checkpoint, the first against the last.
    const std::string reloads = RunChildOutput("--reloads");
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
    const bool complete = checkpoints == static_cast<int>(std::size(bench::kReloadCheckpoints));
    std::printf("goal %-40s %10d -> %d (equal) %s\n", "reload_classes_10_to_1000", firstClasses, lastClasses,
                complete && firstClasses == lastClasses ? "met" : "MISSED");
    Goal("reload_memory_growth_10_to_1000", complete ? (lastKib - firstKib) / 1024.0 : std::nan(""),
         bench::kReloadMemoryGrowthGoalMiB, " MiB");
    return 0;
}
