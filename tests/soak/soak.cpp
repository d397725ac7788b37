// Long runs through the real module: many load/unload cycles in one process,
// and many requests in one load.  Prints resident memory at the start and
// the end of each, and checks that every reply is well formed and that the
// console keeps receiving the script's output.  Not part of the test suite:
// the module's fixed pauses make it take about twenty minutes.
//
//   shiori-soak [CYCLES [REQUESTS]]     (defaults: 100 and 10000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::SessionRequests;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}


std::size_t CountLines(const std::string &text, const std::string &containing) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(containing) != std::string::npos;
    return n;
}

int g_failures = 0;

void Check(bool ok, const std::string &what) {
    if (ok) return;
    ++g_failures;
    if (g_failures <= 10) std::fprintf(stderr, "soak: FAILED: %s\n", what.c_str());
}

bool WellFormed(const std::string &reply) {
    return reply.rfind("SHIORI/3.0 ", 0) == 0 && reply.size() >= 4 &&
           reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0;
}

void Report(const char *phase, long startKiB, long endKiB) {
    std::printf("%-28s RSS start %7ld KiB   end %7ld KiB   growth %+6ld KiB\n", phase, startKiB, endKiB,
                endKiB - startKiB);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    const int requestCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    Ghost ghost("", "soak");
    std::filesystem::copy(SHIORI_SOURCE_DIR "/examples/ghost", ghost.dir(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> session = SessionRequests(SHIORI_SOURCE_DIR "/examples/session.txt");
    ModuleHost module(SHIORI_RUBY_MODULE);

    // Cycles: load, the boot part of a session, unload.  The first cycle
    // brings the interpreter up; memory is measured from the end of it.
    long cyclesStart = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Check(module.Load(ghost.path()) == 1, "load in cycle " + std::to_string(cycle));
        Check(CountLines(ghost.Console(), "loaded from") == 1, "fresh console in cycle " + std::to_string(cycle));
        for (std::size_t i = 0; i < 5 && i < session.size(); ++i)
            Check(WellFormed(module.Request(session[i]).bytes), "reply in cycle " + std::to_string(cycle));
        Check(module.Unload() == 1, "unload in cycle " + std::to_string(cycle));
        if (cycle == 0) cyclesStart = ResidentKiB();
        if (cycle > 0 && cycles >= 4 && (cycle + 1) % (cycles / 4) == 0 && cycle + 1 < cycles)
            Report(("  after " + std::to_string(cycle + 1) + " cycles").c_str(), cyclesStart, ResidentKiB());
    }
    if (cycles > 0) Report(("load/unload x" + std::to_string(cycles)).c_str(), cyclesStart, ResidentKiB());

    // One load, many requests: the recorded session over and over.
    Check(module.Load(ghost.path()) == 1, "load for the long run");
    long requestsStart = ResidentKiB();
    std::size_t boots = 0;
    for (int i = 0; i < requestCount; ++i) {
        const std::string &request = session[static_cast<std::size_t>(i) % session.size()];
        boots += request.find("ID: OnBoot\r\n") != std::string::npos;
        Check(WellFormed(module.Request(request).bytes), "reply " + std::to_string(i));
        if (i + 1 < requestCount && (i == 999 || (requestCount >= 4 && (i + 1) % (requestCount / 4) == 0)))
            Report(("  after " + std::to_string(i + 1) + " requests").c_str(), requestsStart, ResidentKiB());
    }
    Report(("requests x" + std::to_string(requestCount)).c_str(), requestsStart, ResidentKiB());
    // The sample ghost writes one console line per OnBoot.
    Check(CountLines(ghost.Console(), "OnBoot") == boots, "one console line per OnBoot");
    Check(module.Unload() == 1, "final unload");

    std::printf("soak: %s (%d failed checks)\n", g_failures == 0 ? "ok" : "FAILED", g_failures);
    return g_failures == 0 ? 0 : 1;
}
