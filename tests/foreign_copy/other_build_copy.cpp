// Stands for a copy of the module of another build whose table of entry
// points has another size: a library that defines the copies' record, with
// the runner's place naming such a table.  Loaded before any copy of the
// module, its record is the one that counts.  Every entry counts its calls
// (other_build_copy_calls) and answers 0.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/posix/shared_record.h"

namespace {

std::atomic<int> g_calls{0};

int Entry() {
    ++g_calls;
    return 0;
}

// One entry more than this build's table.
struct OtherTable {
    std::uint32_t size;
    int (*entries[5])();
};

const OtherTable g_table{sizeof(OtherTable), {Entry, Entry, Entry, Entry, Entry}};

}  // namespace

extern "C" {

__attribute__((visibility("default"), used)) platform::SharedRecord SHIORI_RECORD_VARIABLE = {
    PTHREAD_MUTEX_INITIALIZER, {0}, {}};

__attribute__((visibility("default"))) int other_build_copy_calls() { return g_calls.load(); }

}  // extern "C"

namespace {

// The record's first place names the copy that started the interpreter.
struct NameRunner {
    NameRunner() {
        const OtherTable *runner = &g_table;
        std::memcpy(SHIORI_RECORD_VARIABLE.record, &runner, sizeof runner);
    }
} g_nameRunner;

}  // namespace
