// The record that every copy of the module in one process shares.  Each
// copy defines it, under one versioned name exported with default
// visibility; the one that counts is the definition in the earliest loaded
// copy, found through the loader's list of loaded objects.  The loader
// appends to that list and the copies are never unloaded, so every copy,
// whenever it looks, finds the same one.  Nothing a script can change
// (the environment, files) takes part.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/shared_record.h"

// The version in the name changes with the record's layout: a copy of
// another layout never finds this one.
extern "C" {
__attribute__((visibility("default"), used)) platform::SharedRecord SHIORI_RECORD_VARIABLE = {
    PTHREAD_MUTEX_INITIALIZER, {0}, {}};
}

namespace platform {
namespace {

constexpr const char kRecordName[] = SHIORI_RECORD_TEXT(SHIORI_RECORD_VARIABLE);

int CollectName(struct dl_phdr_info *info, std::size_t, void *raw) {
    // The program itself has no name here; a program that links the module
    // in uses its own definition.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        static_cast<std::vector<std::string> *>(raw)->emplace_back(info->dlpi_name);
    return 0;
}

// The definition of the earliest loaded object that defines the record
// itself; this copy's own when none does.
SharedRecord *Earliest() {
    std::vector<std::string> names;
    try {
        dl_iterate_phdr(CollectName, &names);
    } catch (...) {
        return &SHIORI_RECORD_VARIABLE;
    }
    for (const std::string &name : names) {
        void *object = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (object == nullptr) continue;
        void *symbol = dlsym(object, kRecordName);
        Dl_info where{};
        // dlsym also searches the object's dependencies: only a definition
        // in the object itself counts.
        const bool own = symbol != nullptr && dladdr(symbol, &where) != 0 && where.dli_fname != nullptr &&
                         name == where.dli_fname;
        dlclose(object);
        if (own) return static_cast<SharedRecord *>(symbol);
    }
    return &SHIORI_RECORD_VARIABLE;
}

SharedRecord &Shared() {
    static std::atomic<SharedRecord *> found{nullptr};
    SharedRecord *record = found.load();
    if (record == nullptr) {
        record = Earliest();
        found.store(record);
    }
    return *record;
}

}  // namespace

void *ProcessRecord() { return Shared().record; }

void LockProcessRecord() {
    SharedRecord &shared = Shared();
    const DWORD self = GetCurrentProcessId();
    const DWORD maker = shared.processId.load();
    // Forked while a thread of the parent held the lock: only the forking
    // thread came along, and the lock is this process's to start afresh.
    if (maker != 0 && maker != self) {
        pthread_mutex_init(&shared.lock, nullptr);
        shared.processId.store(self);
    }
    pthread_mutex_lock(&shared.lock);
    if (maker == 0) shared.processId.store(self);
}

void UnlockProcessRecord() { pthread_mutex_unlock(&Shared().lock); }

}  // namespace platform
