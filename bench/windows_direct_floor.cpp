// The Windows direct floor: the interpreter DLL that the module uses
// (ruby\bin\msvcrt-ruby3X0.dll beside this program), loaded by its full
// path and started on this program's main thread as the module starts it
// on its worker (ruby_sysinit, ruby_init_stack, ruby_setup, then
// ruby_options with the module's own arguments), the ghost's shiori.rb
// evaluated at the top level under its file name and Shiori.new made.
// Then the script's request called right here, no module between:
//   direct.<size>: rb_str_new from the bytes, rb_funcallv with an ID
//                  interned once, the answer copied out into a new
//                  std::string (released after the timed window);
//   call.<size>:   rb_funcallv alone, on a String made beforehand: the
//                  script's own work, which the large requests' floor adds
//                  to the copies.
// Counts as the module's in the benchmark.  No interpreter header: the
// functions come from the DLL by name, as the module takes them.
//
//   shiori-bench-windows-direct.exe start    <ghost-folder\>  start figures
//   shiori-bench-windows-direct.exe requests <ghost-folder\>  start, requests
// It reports "R <key> <value>" lines on stdout.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/windows_common.h"
#include "script/start_arguments.h"

namespace {

using VALUE = std::uintptr_t;
using ID = std::uintptr_t;

struct Ruby {
    void (*ruby_sysinit)(int *, char ***);
    void (*ruby_init_stack)(volatile VALUE *);
    int (*ruby_setup)();
    void *(*ruby_options)(int, char **);
    int (*ruby_executable_node)(void *, int *);
    VALUE (*rb_protect)(VALUE (*)(VALUE), VALUE, int *);
    VALUE (*rb_eval_string_protect)(const char *, int *);
    VALUE (*rb_str_new)(const char *, long);
    ID (*rb_intern)(const char *);
    VALUE (*rb_funcallv)(VALUE, ID, int, const VALUE *);
    char *(*rb_string_value_ptr)(volatile VALUE *);
    VALUE (*rb_str_length)(VALUE);
    void (*rb_gc_register_address)(VALUE *);
};

Ruby g_ruby;

template <class T>
bool Take(HMODULE dll, const char *name, T *into) {
    *into = reinterpret_cast<T>(reinterpret_cast<void *>(::GetProcAddress(dll, name)));
    if (*into == nullptr) std::fprintf(stderr, "shiori-bench-windows-direct: the DLL lacks %s\n", name);
    return *into != nullptr;
}

bool Resolve(HMODULE dll) {
    return Take(dll, "ruby_sysinit", &g_ruby.ruby_sysinit) && Take(dll, "ruby_init_stack", &g_ruby.ruby_init_stack) &&
           Take(dll, "ruby_setup", &g_ruby.ruby_setup) && Take(dll, "ruby_options", &g_ruby.ruby_options) &&
           Take(dll, "ruby_executable_node", &g_ruby.ruby_executable_node) &&
           Take(dll, "rb_protect", &g_ruby.rb_protect) &&
           Take(dll, "rb_eval_string_protect", &g_ruby.rb_eval_string_protect) &&
           Take(dll, "rb_str_new", &g_ruby.rb_str_new) && Take(dll, "rb_intern", &g_ruby.rb_intern) &&
           Take(dll, "rb_funcallv", &g_ruby.rb_funcallv) &&
           Take(dll, "rb_string_value_ptr", &g_ruby.rb_string_value_ptr) &&
           Take(dll, "rb_str_length", &g_ruby.rb_str_length) &&
           Take(dll, "rb_gc_register_address", &g_ruby.rb_gc_register_address);
}

// A Fixnum's value (the interpreter tags them with the low bit).
long FixnumValue(VALUE fixnum) { return static_cast<long>(static_cast<std::intptr_t>(fixnum) >> 1); }
constexpr VALUE Fixnum(long n) { return static_cast<VALUE>((n << 1) | 1); }

// The bytes of a String the script answered with: its pointer, and its
// length as the String counts it (the echo's answers are binary Strings,
// one character a byte).
std::string CopyOut(VALUE text) {
    volatile VALUE held = text;
    const char *bytes = g_ruby.rb_string_value_ptr(&held);
    return std::string(bytes, static_cast<std::size_t>(FixnumValue(g_ruby.rb_str_length(text))));
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Script {
    VALUE binding, text, fileName;
};

VALUE EvaluateScript(VALUE raw) {
    auto *script = reinterpret_cast<Script *>(raw);
    const VALUE args[] = {script->text, script->fileName, Fixnum(1)};
    return g_ruby.rb_funcallv(script->binding, g_ruby.rb_intern("eval"), 3, args);
}

VALUE g_instance = 0;

// The interpreter DLL carried beside this program, by its full path.
std::string InterpreterDll() {
    const std::string bin = winbench::ProgramFolder() + "ruby\\bin\\";
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((bin + "msvcrt-ruby3?0.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return bin + "msvcrt-ruby3?0.dll";
    ::FindClose(search);
    return bin + found.cFileName;
}

// From before the DLL's load to Shiori.new, each phase timed.
bool StartAndEvaluate(const std::string &ghost, volatile VALUE *stackBase) {
    const std::string dll = InterpreterDll();
    const double t0 = winbench::NowUs();
    HMODULE ruby = ::LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (ruby == nullptr) {
        std::fprintf(stderr, "shiori-bench-windows-direct: %s did not load (error %lu)\n", dll.c_str(),
                     ::GetLastError());
        return false;
    }
    if (!Resolve(ruby)) return false;
    const double t1 = winbench::NowUs();
    int argc = 0;
    char **argv = nullptr;
    g_ruby.ruby_sysinit(&argc, &argv);
    g_ruby.ruby_init_stack(stackBase);
    if (g_ruby.ruby_setup() != 0) {
        std::fprintf(stderr, "shiori-bench-windows-direct: ruby_setup failed\n");
        return false;
    }
    const double t2 = winbench::NowUs();
    script::StartArguments &arguments = script::StartArguments::ForTheInterpreter();
    int status = 0;
    if (!g_ruby.ruby_executable_node(g_ruby.ruby_options(arguments.argc(), arguments.argv()), &status)) {
        std::fprintf(stderr, "shiori-bench-windows-direct: ruby_options did not finish the start\n");
        return false;
    }
    const double t3 = winbench::NowUs();
    int state = 0;
    const std::string path = ghost + "shiori.rb";
    const std::string source = ReadFile(path);
    Script script{g_ruby.rb_eval_string_protect("TOPLEVEL_BINDING", &state),
                  g_ruby.rb_str_new(source.data(), static_cast<long>(source.size())),
                  g_ruby.rb_str_new(path.data(), static_cast<long>(path.size()))};
    if (state == 0) g_ruby.rb_protect(EvaluateScript, reinterpret_cast<VALUE>(&script), &state);
    if (state != 0) {
        std::fprintf(stderr, "shiori-bench-windows-direct: the script raised\n");
        return false;
    }
    const double t4 = winbench::NowUs();
    g_ruby.rb_gc_register_address(&g_instance);
    g_instance = g_ruby.rb_eval_string_protect("Shiori.new", &state);
    if (state != 0) {
        std::fprintf(stderr, "shiori-bench-windows-direct: Shiori.new raised\n");
        return false;
    }
    const double t5 = winbench::NowUs();
    bench::Report("start.total_us", t5 - t0);
    bench::Report("start.loadlibrary_us", t1 - t0);
    bench::Report("start.setup_us", t2 - t1);
    bench::Report("start.options_us", t3 - t2);
    bench::Report("start.evaluate_us", t4 - t3);
    bench::Report("start.new_us", t5 - t4);
    return true;
}

// One size's series, owned outside the protected call.
struct SeriesRun {
    const bench::RequestSize *size;
    const std::string *payload;
    ID request;
    std::vector<std::string> answers;
    std::vector<double> direct, call;
    bool echoed = true;
};

void CheckAndDrop(SeriesRun &run) {
    for (const std::string &answer : run.answers)
        if (answer != *run.payload) run.echoed = false;
    run.answers.clear();
}

VALUE RunSeries(VALUE raw) {
    SeriesRun &run = *reinterpret_cast<SeriesRun *>(raw);
    const std::string &payload = *run.payload;
    const int count = winbench::CountOf(*run.size), warmup = winbench::WarmupOf(*run.size);
    const int batch = bench::BatchLength(payload.size());
    run.answers.reserve(static_cast<std::size_t>(batch));
    // Copy in, call, copy out.
    for (int i = 0; i < warmup + count; ++i) {
        const double t0 = winbench::NowUs();
        VALUE text = g_ruby.rb_str_new(payload.data(), static_cast<long>(payload.size()));
        VALUE answer = g_ruby.rb_funcallv(g_instance, run.request, 1, &text);
        run.answers.push_back(CopyOut(answer));
        const double us = winbench::NowUs() - t0;
        if (i >= warmup) run.direct.push_back(us);
        if (static_cast<int>(run.answers.size()) >= batch) CheckAndDrop(run);
    }
    CheckAndDrop(run);
    // The call alone, on one String made before.
    volatile VALUE made = g_ruby.rb_str_new(payload.data(), static_cast<long>(payload.size()));
    VALUE text = made;
    for (int i = 0; i < warmup + count; ++i) {
        const double t0 = winbench::NowUs();
        VALUE answer = g_ruby.rb_funcallv(g_instance, run.request, 1, &text);
        const double us = winbench::NowUs() - t0;
        if (answer != text) run.echoed = false;
        if (i >= warmup) run.call.push_back(us);
    }
    made = 0;
    return 0;
}

void ReportSamples(const std::string &key, const std::vector<double> &samples) {
    bench::Report(key + ".median_us", bench::Median(samples));
    bench::Report(key + ".p90_us", bench::Quantile(samples, 0.9));
    bench::Report(key + ".n", static_cast<double>(samples.size()));
}

}  // namespace

int main(int argc, char **argv) {
    volatile VALUE stackBase = 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s start|requests <ghost-folder\\>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (!StartAndEvaluate(argv[2], &stackBase)) return 1;
    if (mode == "requests") {
        const ID request = g_ruby.rb_intern("request");
        for (const bench::RequestSize &size : bench::kRequestSizes) {
            const std::string payload = bench::Payload(size.bytes);
            SeriesRun run{&size, &payload, request, {}, {}, {}};
            int state = 0;
            g_ruby.rb_protect(RunSeries, reinterpret_cast<VALUE>(&run), &state);
            if (state != 0) {
                std::fprintf(stderr, "shiori-bench-windows-direct: Shiori#request raised\n");
                return 1;
            }
            ReportSamples(std::string("direct.") + size.label, run.direct);
            ReportSamples(std::string("call.") + size.label, run.call);
            bench::Report(std::string("direct.") + size.label + ".echoed", run.echoed ? 1 : 0);
        }
    } else if (mode != "start") {
        std::fprintf(stderr, "shiori-bench-windows-direct: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::fflush(stdout);
    // No interpreter clean-up: it is not part of any figure.
    ::TerminateProcess(::GetCurrentProcess(), 0);
    return 0;
}
