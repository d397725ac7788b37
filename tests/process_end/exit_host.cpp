// A host that exits in one of several ways while the module holds a ghost:
//   shiori-exit-host MODULE GHOST_DIR MODE REQUEST...
// Sends the requests in order, then by MODE: "exit" calls exit(3),
// "return" returns 3 from main, "unload" unloads first and then calls
// exit(3), "busy" has another thread make a request that never ends
// ("hang") and calls exit(3) once the script says, with the file "in_call"
// in GHOST_DIR, that the call is under way.  "unload_at_exit_before_open"
// and "unload_at_exit_after_load" call exit(3) with an exit handler of the
// host's own, registered before the module is opened or after its load,
// that unloads and writes the verdict to GHOST_DIR/verdict.  "calling" has
// another thread make requests one after another, and calls exit(3) with
// an exit handler of the host's own, registered before the module is
// opened, that stops that thread, waits for it and writes "joined" to
// GHOST_DIR/verdict.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/module_host.h"

namespace {

testing_support::ModuleHost *g_module = nullptr;
std::string g_verdictFile;

void UnloadAtExit() {
    const int verdict = g_module->Unload();
    if (std::FILE *file = std::fopen(g_verdictFile.c_str(), "w")) {
        std::fprintf(file, "%d", verdict);
        std::fclose(file);
    }
}

std::atomic<bool> g_stopCalling{false};
std::thread *g_caller = nullptr;

void JoinCallerAtExit() {
    g_stopCalling = true;
    g_caller->join();
    if (std::FILE *file = std::fopen(g_verdictFile.c_str(), "w")) {
        std::fputs("joined", file);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODULE GHOST_DIR MODE REQUEST...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[3];
    g_verdictFile = std::string(argv[2]) + "verdict";
    if (mode == "unload_at_exit_before_open") std::atexit(UnloadAtExit);
    if (mode == "calling") std::atexit(JoinCallerAtExit);
    // Never destroyed: an exit handler of the host's may still call it.
    static testing_support::ModuleHost &module = *new testing_support::ModuleHost(argv[1]);
    g_module = &module;
    if (module.Load(argv[2]) != 1) return 2;
    if (mode == "unload_at_exit_after_load") std::atexit(UnloadAtExit);
    for (int i = 4; i < argc; ++i) module.Request(argv[i]);
    if (mode == "return") return 3;
    if (mode == "unload" && module.Unload() != 1) return 2;
    if (mode == "busy") {
        std::thread([] { module.Request("hang"); }).detach();
        const std::string inCall = std::string(argv[2]) + "in_call";
        for (;;) {
            if (std::FILE *file = std::fopen(inCall.c_str(), "r")) {
                std::fclose(file);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (mode == "calling") {
        g_caller = new std::thread([] {
            while (!g_stopCalling) module.Request("x");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::exit(3);
}
