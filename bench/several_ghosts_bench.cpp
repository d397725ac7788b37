// Several ghosts: what a ghost that runs in a helper process costs beside
// one that runs in the host's process, in the same run, on Linux and on
// Windows (under Wine).  Both ghosts set PAUSE_MS = 0 and echo the request;
// the first comes from the module file beside this program, the second
// from a copy of it with the helper beside the copy.  Printed: a request's
// wall time in each at 64 B and 1 MiB (median and 99th percentile), the
// first load of each, the memory of the extra ghost (what the host process
// gained and what its helper holds), and the pause of a request to a ghost
// in a helper that keeps the default pause.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "module_client/module_client.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const char kModule[] = "shiori-ruby.dll";
const char kHelper[] = "shiori-ruby-helper.exe";

int ThisProcess() { return static_cast<int>(GetCurrentProcessId()); }

fs::path ProgramFolder() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// Working set of a process, in KiB.
long ResidentKiB(int pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
    PROCESS_MEMORY_COUNTERS counters{};
    const bool known = process != nullptr && GetProcessMemoryInfo(process, &counters, sizeof counters);
    if (process != nullptr) CloseHandle(process);
    return known ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

// The helper this process started; 0 when none is found.
int HelperProcess() {
    int helper = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiA(entry.szExeFile, kHelper) == 0)
            helper = static_cast<int>(entry.th32ProcessID);
    CloseHandle(snapshot);
    return helper;
}

// The copies lie in folders without the interpreter: it is found on PATH,
// which the helpers inherit, from the ruby\bin that the build placed
// beside this program.
void PutInterpreterOnPath() {
    const std::string bin = (ProgramFolder() / "ruby" / "bin").string();
    char path[32768] = "";
    GetEnvironmentVariableA("PATH", path, sizeof path);
    SetEnvironmentVariableA("PATH", (bin + ";" + path).c_str());
}
#else
const char kModule[] = "shiori-ruby.so";
const char kHelper[] = "shiori-ruby-helper";

int ThisProcess() { return static_cast<int>(::getpid()); }

fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void PutInterpreterOnPath() {}

// Resident memory of a process, in KiB, from /proc.
long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The helper this process started; 0 when none is found.
int HelperProcess() {
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        int parent = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ThisProcess() && text.find("(shiori-ruby-hel") != std::string::npos)
            return std::stoi(name);
    }
    return 0;
}
#endif

std::string Beside(const std::string &name) { return (ProgramFolder() / name).string(); }

std::string Folder(const fs::path &path) {
    return path.string() + static_cast<char>(fs::path::preferred_separator);
}

struct Timing {
    double medianUs, p99Us;
};

// Times `count` requests after `warmup` untimed ones, adding the samples.
void TimeRequests(module_client::Module &module, const std::string &payload, int count, int warmup,
                  std::vector<double> &samples) {
    const std::size_t bytes = payload.size();
    const module_client::EntryPoints &calls = module.entry_points();
    for (int i = 0; i < warmup + count; ++i) {
        shiori_block block = module_client::NewBlock(payload);
        long len = static_cast<long>(bytes);
        const std::int64_t t0 = bench::NowNs();
        shiori_block reply = calls.request(block, &len);
        const std::int64_t t1 = bench::NowNs();
        if (reply == nullptr || len != static_cast<long>(bytes) || std::memcmp(reply, payload.data(), bytes) != 0) {
            std::fprintf(stderr, "several-ghosts bench: a reply was not the request\n");
            std::exit(1);
        }
        module_client::FreeBlock(reply);
        if (i >= warmup) samples.push_back(bench::NsToUs(t1 - t0));
    }
}

Timing Summary(const std::vector<double> &samples) {
    return {bench::Median(samples), bench::Quantile(samples, 0.99)};
}

Timing TimeRequests(module_client::Module &module, std::size_t bytes, int count, int warmup) {
    std::string payload(bytes, '\0');
    bench::FillPayload(&payload[0], bytes);
    std::vector<double> samples;
    TimeRequests(module, payload, count, warmup, samples);
    return Summary(samples);
}

// The two ghosts timed by turns, in rounds of `count / rounds` requests
// each, so that both see the same state of a shared machine, which can
// change by several times within a run.
void TimeByTurns(module_client::Module &here, module_client::Module &relayed, std::size_t bytes, int count,
                 int warmup, Timing &hereTiming, Timing &relayedTiming) {
    constexpr int kRounds = 20;
    std::string payload(bytes, '\0');
    bench::FillPayload(&payload[0], bytes);
    std::vector<double> hereSamples, relayedSamples;
    for (int round = 0; round < kRounds; ++round) {
        TimeRequests(here, payload, count / kRounds, warmup / kRounds, hereSamples);
        TimeRequests(relayed, payload, count / kRounds, warmup / kRounds, relayedSamples);
    }
    hereTiming = Summary(hereSamples);
    relayedTiming = Summary(relayedSamples);
}

std::unique_ptr<module_client::Module> Open(const std::string &path) {
    std::string error;
    std::unique_ptr<module_client::Module> module = module_client::Module::Open(path, error);
    if (!module) {
        std::fprintf(stderr, "several-ghosts bench: %s\n", error.c_str());
        std::exit(1);
    }
    return module;
}

double TimedLoadMs(module_client::Module &module, const std::string &ghost) {
    const std::int64_t t0 = bench::NowNs();
    const int verdict = module.Load(ghost);
    const std::int64_t t1 = bench::NowNs();
    if (verdict != 1) {
        std::fprintf(stderr, "several-ghosts bench: load of %s answered %d\n", ghost.c_str(), verdict);
        std::exit(1);
    }
    return static_cast<double>(t1 - t0) / 1e6;
}

}  // namespace

int main() {
    const fs::path scratch = fs::temp_directory_path() / ("shiori-several-bench-" + std::to_string(ThisProcess()));
    PutInterpreterOnPath();
    // A folder left by an earlier run of the same process id (Windows keeps
    // the copies' files while they are mapped) is taken over.
    std::error_code leftOver;
    fs::remove_all(scratch, leftOver);
    fs::create_directories(scratch / "first");
    fs::create_directories(scratch / "second");
    fs::create_directories(scratch / "copy");
    const std::string script = "class Shiori\n  PAUSE_MS = 0\n  def load(d) true end\n  def unload() true end\n"
                               "  def request(t) t end\nend\n";
    for (const char *ghost : {"first", "second"}) std::ofstream(scratch / ghost / "shiori.rb") << script;
    const std::string module = Beside(kModule);
    const fs::path copy = scratch / "copy" / kModule;
    const auto replace = fs::copy_options::overwrite_existing;
    fs::copy_file(module, copy, replace);
    fs::copy_file(Beside(kHelper), scratch / "copy" / kHelper, replace);

    std::unique_ptr<module_client::Module> first = Open(module);
    const double firstLoadMs = TimedLoadMs(*first, Folder(scratch / "first"));
    // What the host holds with one ghost, settled after a few requests.
    TimeRequests(*first, 64, 100, 0);
    const long hostBeforeKiB = ResidentKiB(ThisProcess());
    std::unique_ptr<module_client::Module> second = Open(copy.string());
    const double secondLoadMs = TimedLoadMs(*second, Folder(scratch / "second"));
    TimeRequests(*second, 64, 100, 0);
    const long hostAfterKiB = ResidentKiB(ThisProcess());
    const int helper = HelperProcess();
    const long helperKiB = helper == 0 ? -1 : ResidentKiB(helper);

    std::printf("several ghosts: a ghost in the host's process against one in a helper process\n");
    std::printf("(script PAUSE_MS = 0 echoing the request; wall time of request())\n\n");
    std::printf("%-8s %14s %14s %14s %14s %10s\n", "size", "in-process p50", "relayed p50", "in-process p99",
                "relayed p99", "added p50");
    struct Size {
        const char *label;
        std::size_t bytes;
        int count, warmup;
    } sizes[] = {{"64B", 64, 20000, 2000}, {"1MiB", std::size_t{1} << 20, 400, 40}};
    for (const Size &size : sizes) {
        Timing here{}, relayed{};
        TimeByTurns(*first, *second, size.bytes, size.count, size.warmup, here, relayed);
        std::printf("%-8s %11.1f us %11.1f us %11.1f us %11.1f us %7.1f us  (relayed/in-process %.2fx)\n", size.label,
                    here.medianUs, relayed.medianUs, here.p99Us, relayed.p99Us, relayed.medianUs - here.medianUs,
                    relayed.medianUs / here.medianUs);
    }
    std::printf("\nfirst load: in-process %.1f ms, in a helper %.1f ms (helper start included)\n", firstLoadMs,
                secondLoadMs);
    std::printf("memory of the extra ghost: host process +%ld KiB resident, its helper %ld KiB resident\n",
                hostAfterKiB - hostBeforeKiB, helperKiB);
    // The shipped module's pause, with a ghost that keeps it, in a helper:
    // the helper's module pauses, the relaying copy does not.
    fs::create_directories(scratch / "paused");
    fs::create_directories(scratch / "shipped");
    std::ofstream(scratch / "paused" / "shiori.rb") << "class Shiori\n  def load(d) true end\n  def unload() true end\n"
                                                       "  def request(t) t end\nend\n";
    fs::copy_file(Beside(kModule), scratch / "shipped" / kModule, replace);
    fs::copy_file(Beside(kHelper), scratch / "shipped" / kHelper, replace);
    std::unique_ptr<module_client::Module> paused = Open((scratch / "shipped" / kModule).string());
    TimedLoadMs(*paused, Folder(scratch / "paused"));
    const Timing pause = TimeRequests(*paused, 64, 5, 1);
    std::printf("a 64 B request to a ghost in a helper, shipped module, default pause: %.1f ms\n", pause.medianUs / 1000);
    paused->Unload();
    second->Unload();
    first->Unload();
    // On Windows the copies stay mapped until the process ends, and their
    // files with them: what cannot be removed stays in the temporary folder.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
