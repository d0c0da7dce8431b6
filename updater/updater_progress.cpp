#include "updater_progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "updater_base.h"
#include "updater_paths.h"
#include "updater_seams.h"
#include "zarn/core.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

constexpr int kLockRetries = 20;
constexpr std::chrono::microseconds kLockRetryPause{337};

bool LockStatusFile(int fd, int wait)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!wait) return false;
    for (int i = 0; i < kLockRetries; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        UPDTSleep(kLockRetryPause);
    }
    return false;
}

} // namespace

int UPDTStatusFileWrite(const char *path, const char *text, int wait)
{
    // The files lie in a world-writable /tmp and others read them by name:
    // root's own file is written in place, so that a reader holding it open
    // keeps seeing the records; anything planted there is replaced by a
    // fresh file first, never followed nor written through.
    zarn::UniqueFd fd = zarn::StatusFileOpen(path, 0644);
    if (!fd) return -1;
    // Anyone who can read the file can lock it: a refused lock must not
    // freeze the record that watchers read. The whole text then goes in
    // one write all the same, and the other's lock stays as it is.
    const bool locked = LockStatusFile(fd.get(), wait);
    const size_t len = std::strlen(text);
    const ssize_t n = ::pwrite(fd.get(), text, len, 0);
    if (locked) ::flock(fd.get(), LOCK_UN);
    const bool closed = fd.close() == 0;
    if (n != static_cast<ssize_t>(len) || !closed) return -3;
    return locked ? 0 : -2;
}

int UPDTProgressSet(char letter, int percent)
{
    if (percent > 100) percent = 100;
    // The record is cut to 15 characters, as a 16-byte buffer would.
    char record[32];
    std::snprintf(record, sizeof(record), "%c:%d:      ", letter, percent);
    record[15] = '\0';
    return UPDTStatusFileWrite(UPDT_PROGRESS_FILE, record, 1);
}

int UPDTMessageSet(const char *key, const char *value)
{
    char text[1024];
    std::snprintf(text, sizeof(text), "%s=\"%s\"", key, value);
    // The text replaces the start of what root's own file held, and the
    // whole is written as one fresh file.
    constexpr size_t kMaxBytes = 64 << 10;
    std::string whole;
    zarn::TrustedFileText(UPDT_MESSAGE_FILE, 0, kMaxBytes, whole);
    const size_t len = std::strlen(text);
    whole.replace(0, std::min(len, whole.size()), text, len);
    return zarn::StatusFileReplace(UPDT_MESSAGE_FILE, whole) == 0 ? 0 : -3;
}

void UPDTLogAppend(const char *text)
{
    if (!text) return;
    const size_t size = std::strlen(text) + 24;
    zarn::UniqueMalloc<char> line(static_cast<char *>(std::malloc(size)));
    if (!line) return;
    char stamp[64] = {};
    const time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    std::snprintf(line.get(), size, "%s\t%s", stamp, text);
    ZARNLIBCErrorLogSet(UPDT_LOG_FILE, line.get());
}
