// Test-only stand-in for the board-control device "/dev/zarnbios".
//
// Preloaded into a process (LD_PRELOAD), or linked into a test program, it
// serves open, ioctl and close of that one path from a board state the test
// writes, and appends every request it receives to a log the test reads.
// Everything else goes to the C library.
//
//   /run/platform/zarnbios/state    key=value lines set by the test:
//     board_type=N       answer to the board-type query (default 0)
//     ebox=N             value of the expansion-unit query (default 0)
//     control_result=N   result of a control command (default 0)
//     superio=N          Super I/O register 0xFA of logical device 4 (default 0)
//     clock=HH:MM:SS     the board's time (default 00:00:00)
//     fail=a,b           requests that fail with EIO: open control schedule
//                        board_type superio_read superio_write ebox
//                        clock
//   /run/platform/zarnbios/superio  the register after a write
//   /run/platform/zarnbios/log      one line per request
//
// The simulated boot device settles at once: a program that asks for its
// settle pause (ZarnBoardSettle) gets a "settle N" line, N in whole seconds,
// instead of the wait.
//
// The request layouts are read at the offsets the board driver defines, not
// through the library's own structures, so a layout fault shows here.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_seams.h"

namespace {

constexpr const char *kDevice = "/dev/zarnbios";
constexpr const char *kStateFile = "/run/platform/zarnbios/state";
constexpr const char *kSuperioFile = "/run/platform/zarnbios/superio";
constexpr const char *kLogFile = "/run/platform/zarnbios/log";

constexpr unsigned long kControl = 0xc0904b01;
constexpr unsigned long kSchedule = 0xc1344b13;
constexpr unsigned long kBoardType = 0xc0044bda;
constexpr unsigned long kSuperioRead = 0xc0034bd8;
constexpr unsigned long kSuperioWrite = 0xc0034bd9;
constexpr unsigned long kEbox = 0x80044b29;
constexpr unsigned long kClock = 0xc0074b05;

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
bool g_device_fd[1024];

template <typename F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

std::string StateValue(const char *key, const char *fallback)
{
    std::string value = fallback;
    FILE *f = std::fopen(kStateFile, "r");
    if (!f) return value;
    char line[512];
    size_t klen = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, klen) == 0 && line[klen] == '=') {
            value = line + klen + 1;
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        }
    }
    std::fclose(f);
    return value;
}

long StateNumber(const char *key, long fallback)
{
    std::string v = StateValue(key, "");
    return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 0);
}

bool Fails(const char *request)
{
    std::string list = "," + StateValue("fail", "") + ",";
    return list.find(std::string(",") + request + ",") != std::string::npos;
}

void Log(const char *fmt, ...)
{
    FILE *f = std::fopen(kLogFile, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

bool IsDevice(int fd)
{
    pthread_mutex_lock(&g_mutex);
    bool yes = fd >= 0 && fd < 1024 && g_device_fd[fd];
    pthread_mutex_unlock(&g_mutex);
    return yes;
}

int OpenDevice(int flags)
{
    const char *mode = (flags & O_ACCMODE) == O_RDWR ? "rdwr" : (flags & O_ACCMODE) == O_WRONLY ? "wronly" : "rdonly";
    Log("open %s", mode);
    if (Fails("open")) {
        errno = ENOENT;
        return -1;
    }
    static OpenFn real_open = Next<OpenFn>("open");
    int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0 || fd >= 1024) return fd;
    pthread_mutex_lock(&g_mutex);
    g_device_fd[fd] = true;
    pthread_mutex_unlock(&g_mutex);
    return fd;
}

std::string Quoted(const char *data, size_t n)
{
    std::string out = "\"";
    for (size_t i = 0; i < n && data[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int Fail(const char *request)
{
    Log("%s failed", request);
    errno = EIO;
    return -1;
}

int Serve(unsigned long request, void *arg)
{
    auto *bytes = static_cast<unsigned char *>(arg);
    switch (request) {
    case kControl: { // int64 code, int64 length, char data[128]
        int64_t code, length;
        std::memcpy(&code, bytes, 8);
        std::memcpy(&length, bytes + 8, 8);
        const char *data = reinterpret_cast<const char *>(bytes + 16);
        Log("control code=0x%llx length=%lld data=%s last=%d", static_cast<unsigned long long>(code),
            static_cast<long long>(length), Quoted(data, 128).c_str(), bytes[16 + 127]);
        if (Fails("control")) return Fail("control");
        return static_cast<int>(StateNumber("control_result", 0));
    }
    case kSchedule: { // int32 count, int32 enabled, 100 x {minute, hour, weekdays}
        int32_t count, enabled;
        std::memcpy(&count, bytes, 4);
        std::memcpy(&enabled, bytes + 4, 4);
        std::string entries;
        for (int i = 0; i < count && i < 100; ++i) {
            const unsigned char *e = bytes + 8 + 3 * i;
            char one[32];
            std::snprintf(one, sizeof one, "%s%02u:%02u/0x%02x", i ? "," : "", e[1], e[0], e[2]);
            entries += one;
        }
        Log("schedule count=%d enabled=%d entries=%s", count, enabled, entries.c_str());
        if (Fails("schedule")) return Fail("schedule");
        return 0;
    }
    case kClock: { // 7 bytes: seconds, minutes, hours, ...
        Log("clock");
        if (Fails("clock")) return Fail("clock");
        unsigned h = 0, m = 0, sec = 0;
        std::sscanf(StateValue("clock", "00:00:00").c_str(), "%u:%u:%u", &h, &m, &sec);
        std::memset(bytes, 0, 7);
        bytes[0] = static_cast<unsigned char>(sec);
        bytes[1] = static_cast<unsigned char>(m);
        bytes[2] = static_cast<unsigned char>(h);
        return 0;
    }
    case kBoardType:
        Log("board_type arg=%s", arg ? "set" : "null");
        if (Fails("board_type")) return Fail("board_type");
        return static_cast<int>(StateNumber("board_type", 0));
    case kSuperioRead: { // ldn, register, value
        Log("superio_read ldn=%u reg=0x%02x", bytes[0], bytes[1]);
        if (Fails("superio_read")) return Fail("superio_read");
        long value = StateNumber("superio", 0);
        if (FILE *f = std::fopen(kSuperioFile, "r")) {
            if (std::fscanf(f, "%li", &value) != 1) value = 0;
            std::fclose(f);
        }
        bytes[2] = static_cast<unsigned char>(value);
        return 0;
    }
    case kSuperioWrite:
        Log("superio_write ldn=%u reg=0x%02x value=0x%02x", bytes[0], bytes[1], bytes[2]);
        if (Fails("superio_write")) return Fail("superio_write");
        if (FILE *f = std::fopen(kSuperioFile, "w")) {
            std::fprintf(f, "0x%02x\n", bytes[2]);
            std::fclose(f);
        }
        return 0;
    case kEbox: {
        Log("ebox");
        if (Fails("ebox")) return Fail("ebox");
        int32_t value = static_cast<int32_t>(StateNumber("ebox", 0));
        std::memcpy(bytes, &value, 4);
        return 0;
    }
    default:
        Log("unknown request 0x%lx", request);
        errno = ENOTTY;
        return -1;
    }
}

// Not inline: the C library declares the path arguments non-null.
__attribute__((noinline)) bool IsDevicePath(const char *path) { return path && std::strcmp(path, kDevice) == 0; }

bool NeedsMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (IsDevicePath(path)) return OpenDevice(flags);
    static OpenFn real = Next<OpenFn>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (IsDevicePath(path)) return OpenDevice(flags);
    static OpenFn real = Next<OpenFn>("open64");
    return real(path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    if (IsDevicePath(path)) return OpenDevice(flags);
    static auto real = Next<int (*)(const char *, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char *path, int flags)
{
    if (IsDevicePath(path)) return OpenDevice(flags);
    static auto real = Next<int (*)(const char *, int)>("__open64_2");
    return real(path, flags);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (IsDevicePath(path)) return OpenDevice(flags);
    static OpenatFn real = Next<OpenatFn>("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (IsDevicePath(path)) return OpenDevice(flags);
    static OpenatFn real = Next<OpenatFn>("openat64");
    return real(dirfd, path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (IsDevice(fd)) return Serve(request, arg);
    static IoctlFn real = Next<IoctlFn>("ioctl");
    return real(fd, request, arg);
}

int close(int fd)
{
    if (IsDevice(fd)) {
        pthread_mutex_lock(&g_mutex);
        g_device_fd[fd] = false;
        pthread_mutex_unlock(&g_mutex);
        Log("close");
    }
    static CloseFn real = Next<CloseFn>("close");
    return real(fd);
}

void ZarnBoardSettle(unsigned long long usec) { Log("settle %llu", usec / 1000000); }

} // extern "C"
