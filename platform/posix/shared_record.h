// The record that every copy of the module in one process shares, as it lies
// in the variable that each copy exports (platform/posix/rendezvous.cpp).
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/platform.h"

#define SHIORI_RECORD_PASTE(prefix, version) prefix##version
#define SHIORI_RECORD_NAMED(prefix, version) SHIORI_RECORD_PASTE(prefix, version)
#define SHIORI_RECORD_TEXT(name) SHIORI_RECORD_TEXT_OF(name)
#define SHIORI_RECORD_TEXT_OF(name) #name
// The exported variable's name: shiori_ruby_copies_v and the layout's version.
#define SHIORI_RECORD_VARIABLE SHIORI_RECORD_NAMED(shiori_ruby_copies_v, SHIORI_COPIES_LAYOUT)

namespace platform {

struct SharedRecord {
    pthread_mutex_t lock;
    // The process that first took the lock: in a process forked from it,
    // the lock's state is a copy of the parent's at the fork.
    std::atomic<DWORD> processId;
    alignas(16) unsigned char record[kProcessRecordBytes];
};

}  // namespace platform
