// Test-only watcher of the progress file, in place of the appliance's user
// interface: preloaded with the board stand-in, it notes every write that
// reaches "/tmp/update.progress", whatever the machine's load, so that a
// test sees each record the updater wrote and not only the ones a reader
// happened to catch.
//
//   /run/platform/progress/log   one line per write (made by the test):
//     the bytes written at the file's start, or "@N " and the bytes for a
//     write at offset N
//
// The write itself goes to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr const char *kRecordLog = "/run/platform/progress/log";

template <typename F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

using WriteFn = ssize_t (*)(int, const void *, size_t);
using PwriteFn = ssize_t (*)(int, const void *, size_t, off_t);

bool IsProgressFile(int fd)
{
    char link[64], target[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strcmp(target, kProgressFile) == 0;
}

// One append per write, so that records of several processes never mix.
void Note(off_t offset, const void *data, ssize_t written)
{
    if (written <= 0) return;
    std::string line;
    if (offset != 0) line = "@" + std::to_string(static_cast<long long>(offset)) + " ";
    line.append(static_cast<const char *>(data), static_cast<size_t>(written));
    line += '\n';
    static WriteFn real_write = Next<WriteFn>("write");
    const int log = ::open(kRecordLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) return;
    (void)!real_write(log, line.data(), line.size());
    ::close(log);
}

ssize_t NotedPwrite(PwriteFn real, int fd, const void *buf, size_t count, off_t offset)
{
    const ssize_t n = real(fd, buf, count, offset);
    const int saved = errno;
    if (n > 0 && IsProgressFile(fd)) Note(offset, buf, n);
    errno = saved;
    return n;
}

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    static PwriteFn real = Next<PwriteFn>("pwrite");
    return NotedPwrite(real, fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset)
{
    static PwriteFn real = Next<PwriteFn>("pwrite64");
    return NotedPwrite(real, fd, buf, count, offset);
}

ssize_t write(int fd, const void *buf, size_t count)
{
    static WriteFn real = Next<WriteFn>("write");
    const int before = errno;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    errno = before;
    const ssize_t n = real(fd, buf, count);
    const int saved = errno;
    if (n > 0 && at >= 0 && IsProgressFile(fd)) Note(at, buf, n);
    errno = saved;
    return n;
}

} // extern "C"
