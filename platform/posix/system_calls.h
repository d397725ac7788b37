// The system calls the POSIX platform layer makes for reading files,
// allocating blocks and starting threads, through a table that a test may
// change to provoke a failure (a read that fails or comes up short, memory
// that cannot be had, a thread start that fails or throws).  The module
// itself never changes it.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace platform {

struct SystemCalls {
    int (*open)(const char *path, int flags);
    ssize_t (*read)(int fd, void *buffer, std::size_t bytes);
    int (*fstat)(int fd, struct stat *st);
    void *(*malloc)(std::size_t bytes);
    int (*threadCreate)(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
};

// The table in use; DefaultSystemCalls() holds the real calls.
SystemCalls &OverridableSystemCalls();
const SystemCalls &DefaultSystemCalls();

}  // namespace platform
