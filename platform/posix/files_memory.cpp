// Reading a file, and fixed global-memory blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/kernel_object.h"
#include "platform/posix/system_calls.h"

namespace platform {
namespace {

// Gives the Win32-shaped file and memory calls over POSIX descriptors and malloc. CreateFileA
// wraps a descriptor in a File and hands it out as a HANDLE, which GetFileSize and ReadFile turn
// back into a File, failing on null. Opening, fstat, reading and allocation go through one shared,
// replaceable table of calls; close and free are called directly. LastSystemError reads errno, so
// it has to follow the failed call at once.
int OpenFile(const char *path, int flags) { return ::open(path, flags); }

SystemCalls &Calls() { return OverridableSystemCalls(); }

class File final : public KernelObject {
public:
    static constexpr Kind kKind = Kind::File;
    explicit File(int fd) : KernelObject(kKind), fd_(fd) {}
    int fd() const { return fd_; }
    bool Close() override { return ::close(fd_) == 0; }

private:
    int fd_;
};

File *AsFile(HANDLE handle) { return FromHandleAs<File>(handle); }

}  // namespace

// Opens an existing regular file for reading; the only form the module uses.
// Other readers are never locked out, so kFileShareRead holds by itself.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, void *, DWORD disposition, DWORD,
                   HANDLE) {
    if (path == nullptr || access != kGenericRead || disposition != kOpenExisting)
        return InvalidHandle();
    int fd = platform::Calls().open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return InvalidHandle();
    // What failed is what LastSystemError tells, not what the close did.
    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return InvalidHandle();
    };
    struct stat st;
    if (platform::Calls().fstat(fd, &st) != 0) return fail(errno);
    // open() with O_RDONLY succeeds on a directory, so it is turned away here.
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    auto *file = new (std::nothrow) platform::File(fd);
    if (file == nullptr) return fail(ENOMEM);
    // Converted to the base first, because the void pointer keeps only an address.
    return static_cast<platform::KernelObject *>(file);
}

DWORD GetFileSize(HANDLE handle, DWORD *sizeHigh) {
    platform::File *file = platform::AsFile(handle);
    struct stat st;
    if (file == nullptr || platform::Calls().fstat(file->fd(), &st) != 0) return kInvalidFileSize;
    auto size = static_cast<unsigned long long>(st.st_size);
    // A size of 5 GiB (0x140000000) gives 1 here and returns 0x40000000.
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE handle, void *buffer, DWORD toRead, DWORD *read, void *) {
    platform::File *file = platform::AsFile(handle);
    if (read != nullptr) *read = 0;
    if (file == nullptr) return 0;
    DWORD done = 0;
    // read() may deliver less than asked. With 100 bytes wanted and 60 left, it gives 60, then 0,
    // and the call succeeds with 60.
    while (done < toRead) {
        ssize_t n = platform::Calls().read(file->fd(), static_cast<char *>(buffer) + done, toRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (read != nullptr) *read = done;
            return 0;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) *read = done;
    return 1;
}

// malloc(0) may return null, which a caller would take for failure.
HGLOBAL GlobalAlloc(UINT, std::size_t bytes) { return platform::Calls().malloc(bytes == 0 ? 1 : bytes); }

const SystemCalls &DefaultSystemCalls() {
    static const SystemCalls calls{platform::OpenFile, ::read, ::fstat, std::malloc, ::pthread_create};
    return calls;
}

SystemCalls &OverridableSystemCalls() {
    // A copy, so replacing an entry leaves the defaults intact.
    static SystemCalls calls = DefaultSystemCalls();
    return calls;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    // A replacement malloc must therefore return blocks that free() accepts.
    std::free(block);
    return nullptr;
}

SystemError LastSystemError() {
    // Saved first, since the string work below may change errno.
    const int error = errno;
    SystemError e;
    e.code = static_cast<DWORD>(error);
    e.notFound = error == ENOENT || error == ENOTDIR;
    e.text = std::strerror(error);
    return e;
}

}  // namespace platform
