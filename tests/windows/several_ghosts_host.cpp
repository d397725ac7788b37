// A host that ends with a helper alive, run by several_ghosts_windows_test:
//   shiori-several-host.exe REPORT HOW [real]
// Loads two ghosts, each from its own copy of the module (of the real
// interpreter with "real", else of the stand-in), the second in a helper;
// with HOW "killed inside a call" the second is inside a call.  Writes the
// helper's process id to the file REPORT, then ends: by exit() with HOW
// "exit", else killed.  Exits with 2 to 4 when it got no helper to report.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/several_ghosts_windows.h"

using namespace several_ghosts;

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string report = argv[1], how = argv[2];
    const bool real = argc > 3 && std::string(argv[3]) == "real";
    if (real && PutRealInterpreterOnPath().empty()) return 2;
    GhostWithModule *a = new GhostWithModule(NamedScript("A"), !real);
    GhostWithModule *b = new GhostWithModule(NamedScript("B"), !real);
    testing_support::ModuleHost *first = new testing_support::ModuleHost(a->module());
    testing_support::ModuleHost *second = new testing_support::ModuleHost(b->module());
    if (first->Load(a->ghost().path()) != 1 || second->Load(b->ghost().path()) != 1) return 3;
    const std::vector<DWORD> helpers = Helpers();
    if (helpers.size() != 1) return 4;
    if (how == "killed inside a call") {
        std::thread([second] { second->Request("slow"); }).detach();
        while (!Exists(b->ghost().path() + "inside")) Sleep(5);
    }
    std::ofstream(report) << helpers[0];
    if (how == "exit") std::exit(0);
    TerminateProcess(GetCurrentProcess(), 0);
    return 1;
}
