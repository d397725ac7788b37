// The floors that need the interpreter itself, measured without the module:
// a bare interpreter start followed by the script's evaluation and its
// instance, and the script's request called right here, on the thread that
// started the interpreter, with the request copied into a new String and
// the answer copied out into a std::string; and the call alone, on a
// String made beforehand.
//
// Run by the driver as a process of its own (one interpreter per process):
//   shiori-bench-direct start    <ghost-dir/>   start figures only
//   shiori-bench-direct requests <ghost-dir/>   start figures, then requests
//   shiori-bench-direct memory   <ghost-dir/>   start figures, then resident
//                                               memory over many requests
// It reports "R <key> <value>" lines on stdout.
#include <ruby.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "script/start_arguments.h"

namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ScriptText {
    VALUE text;
    VALUE fileName;
};

// Evaluates at the top level under the script's own file name, as the
// module does.
VALUE EvaluateScript(VALUE raw) {
    auto *script = reinterpret_cast<ScriptText *>(raw);
    VALUE binding = rb_const_get(rb_cObject, rb_intern("TOPLEVEL_BINDING"));
    VALUE args[] = {script->text, script->fileName, INT2FIX(1)};
    return rb_funcallv(binding, rb_intern("eval"), 3, args);
}

VALUE MakeInstance(VALUE) { return rb_eval_string("Shiori.new"); }

void PrintPendingError(const char *what) {
    VALUE error = rb_errinfo();
    rb_set_errinfo(Qnil);
    int state = 0;
    VALUE text = rb_protect([](VALUE e) { return rb_obj_as_string(e); }, error, &state);
    std::fprintf(stderr, "shiori-bench-direct: %s raised: %s\n", what,
                 state == 0 ? StringValueCStr(text) : "(unprintable)");
}

VALUE g_instance = Qnil;

// Interpreter start with the same finishing arguments as the module, then
// the script and its instance.  Each phase is timed.
bool StartAndEvaluate(const std::string &ghost) {
    const std::int64_t t0 = bench::NowNs();
    if (ruby_setup() != 0) {
        std::fprintf(stderr, "shiori-bench-direct: ruby_setup failed\n");
        return false;
    }
    const std::int64_t t1 = bench::NowNs();
    script::StartArguments &arguments = script::StartArguments::ForTheInterpreter();
    void *program = ruby_options(arguments.argc(), arguments.argv());
    int status = 0;
    if (!ruby_executable_node(program, &status)) {
        std::fprintf(stderr, "shiori-bench-direct: ruby_options did not finish the start\n");
        return false;
    }
    const std::int64_t t2 = bench::NowNs();
    const std::string path = ghost + "shiori.rb";
    const std::string source = ReadFile(path);
    ScriptText script{rb_str_new(source.data(), static_cast<long>(source.size())),
                      rb_str_new_cstr(path.c_str())};
    int state = 0;
    rb_protect(EvaluateScript, reinterpret_cast<VALUE>(&script), &state);
    if (state != 0) {
        PrintPendingError("the script");
        return false;
    }
    const std::int64_t t3 = bench::NowNs();
    rb_gc_register_address(&g_instance);
    g_instance = rb_protect(MakeInstance, Qnil, &state);
    if (state != 0) {
        PrintPendingError("Shiori.new");
        return false;
    }
    const std::int64_t t4 = bench::NowNs();
    bench::Report("start.total_us", bench::NsToUs(t4 - t0));
    bench::Report("start.setup_us", bench::NsToUs(t1 - t0));
    bench::Report("start.options_us", bench::NsToUs(t2 - t1));
    bench::Report("start.evaluate_us", bench::NsToUs(t3 - t2));
    bench::Report("start.new_us", bench::NsToUs(t4 - t3));
    return true;
}

// Everything one series needs, owned outside the protected call so that an
// exception's long jump skips no destructor.
struct SeriesRun {
    const bench::RequestSize *size;
    const std::string *payload;
    ID request;
    std::vector<std::string> answers;
    bench::Series series;
};

// One request the floor way: copy in, call, copy out.
inline void CallOnce(SeriesRun &run) {
    VALUE text = rb_str_new(run.payload->data(), static_cast<long>(run.payload->size()));
    VALUE answer = rb_funcallv(g_instance, run.request, 1, &text);
    run.answers.emplace_back(RSTRING_PTR(answer), static_cast<std::size_t>(RSTRING_LEN(answer)));
    RB_GC_GUARD(answer);
}

void CheckAndDropAnswers(SeriesRun &run) {
    for (const std::string &answer : run.answers)
        if (answer != *run.payload) run.series.echoed = false;
    run.answers.clear();
}

VALUE RunSeries(VALUE raw) {
    SeriesRun &run = *reinterpret_cast<SeriesRun *>(raw);
    const int batch = bench::BatchLength(run.size->bytes);
    for (int i = 0; i < run.size->warmup; ++i) {
        CallOnce(run);
        if (static_cast<int>(run.answers.size()) == batch) CheckAndDropAnswers(run);
    }
    CheckAndDropAnswers(run);
    run.series.wallUs.reserve(static_cast<std::size_t>(run.size->count));
    while (run.series.count < run.size->count) {
        const int n = std::min(batch, run.size->count - run.series.count);
        const std::int64_t cpu0 = bench::ProcessCpuNs();
        for (int i = 0; i < n; ++i) {
            const std::int64_t t0 = bench::NowNs();
            CallOnce(run);
            const std::int64_t t1 = bench::NowNs();
            run.series.wallUs.push_back(bench::NsToUs(t1 - t0));
        }
        run.series.cpuNs += bench::ProcessCpuNs() - cpu0;
        run.series.count += n;
        // The answers are the consumer's: released outside the timed window.
        CheckAndDropAnswers(run);
    }
    return Qnil;
}

// The script's own work alone: the call on a String made before the timed
// window, with no copy either way.  The large requests' floor adds to it
// the two copies any bridge makes.
struct CallRun {
    const bench::RequestSize *size;
    const std::string *payload;
    ID request;
    bench::Series series;
};

VALUE RunCalls(VALUE raw) {
    CallRun &run = *reinterpret_cast<CallRun *>(raw);
    VALUE text = rb_str_new(run.payload->data(), static_cast<long>(run.payload->size()));
    for (int i = 0; i < run.size->warmup; ++i) rb_funcallv(g_instance, run.request, 1, &text);
    run.series.wallUs.reserve(static_cast<std::size_t>(run.size->count));
    const std::int64_t cpu0 = bench::ProcessCpuNs();
    for (int i = 0; i < run.size->count; ++i) {
        const std::int64_t t0 = bench::NowNs();
        VALUE answer = rb_funcallv(g_instance, run.request, 1, &text);
        const std::int64_t t1 = bench::NowNs();
        run.series.wallUs.push_back(bench::NsToUs(t1 - t0));
        if (RSTRING_LEN(answer) != static_cast<long>(run.payload->size())) run.series.echoed = false;
        RB_GC_GUARD(answer);
    }
    run.series.cpuNs += bench::ProcessCpuNs() - cpu0;
    run.series.count += run.size->count;
    RB_GC_GUARD(text);
    return Qnil;
}

// The memory row's floor: the same requests as the module's memory row,
// made the floor way, one at a time.
struct MemoryRun {
    const std::string *payload;
    ID request;
    std::string answer;
    bool echoed = true;
};

VALUE RunMemory(VALUE raw) {
    MemoryRun &run = *reinterpret_cast<MemoryRun *>(raw);
    for (int i = 1; i <= bench::kMemoryCheckpoints[2]; ++i) {
        VALUE text = rb_str_new(run.payload->data(), static_cast<long>(run.payload->size()));
        VALUE answer = rb_funcallv(g_instance, run.request, 1, &text);
        run.answer.assign(RSTRING_PTR(answer), static_cast<std::size_t>(RSTRING_LEN(answer)));
        RB_GC_GUARD(answer);
        if (run.answer != *run.payload) run.echoed = false;
        std::string().swap(run.answer);
        bench::ReportMemoryCheckpoint(i);
    }
    return Qnil;
}

}  // namespace

int main(int argc, char **argv) {
    RUBY_INIT_STACK;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s start|requests|memory <ghost-dir/>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string ghost = argv[2];
    if (!StartAndEvaluate(ghost)) return 1;
    if (mode == "requests") {
        const ID request = rb_intern("request");
        for (const bench::RequestSize &size : bench::kRequestSizes) {
            const std::string payload = bench::Payload(size.bytes);
            SeriesRun run{&size, &payload, request, {}, {}};
            run.answers.reserve(static_cast<std::size_t>(bench::BatchLength(size.bytes)));
            int state = 0;
            rb_protect(RunSeries, reinterpret_cast<VALUE>(&run), &state);
            if (state != 0) {
                PrintPendingError("Shiori#request");
                return 1;
            }
            bench::ReportSeries(std::string("direct.") + size.label, run.series);
            CallRun calls{&size, &payload, request, {}};
            rb_protect(RunCalls, reinterpret_cast<VALUE>(&calls), &state);
            if (state != 0) {
                PrintPendingError("Shiori#request");
                return 1;
            }
            bench::ReportSeries(std::string("call.") + size.label, calls.series);
        }
        // The young collection the module makes after every 512 KiB of
        // requests, timed with the heap the series left.
        std::vector<double> collections;
        for (int i = 0; i < 50; ++i) {
            const std::int64_t t0 = bench::NowNs();
            rb_eval_string("GC.start(full_mark: false, immediate_sweep: true)");
            collections.push_back(bench::NsToUs(bench::NowNs() - t0));
        }
        bench::Report("gc.young_median_us", bench::Median(collections));
    } else if (mode == "memory") {
        const std::string payload = bench::Payload(bench::kMemoryRequestBytes);
        MemoryRun run{&payload, rb_intern("request"), {}};
        bench::Report("memory.after_load_kib", static_cast<double>(bench::ResidentKiB()));
        int state = 0;
        rb_protect(RunMemory, reinterpret_cast<VALUE>(&run), &state);
        if (state != 0) {
            PrintPendingError("Shiori#request");
            return 1;
        }
        bench::Report("memory.echoed", run.echoed);
    } else if (mode != "start") {
        std::fprintf(stderr, "shiori-bench-direct: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
