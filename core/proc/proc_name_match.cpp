/*
 * Looks for name as a plain substring, first in the command line of the process and then in its
 * stat, so a part of a word matches too.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core_internal.h"

namespace {

// The file's first 256 bytes, separators turned into blanks, hold name.
bool FileHolds(const char *path, const char *name)
{
    zarn::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ZARN_ERR(ZARN_E_OPEN);
        return false;
    }
    char buf[257];
    ssize_t n = read(fd.get(), buf, 256);
    if (n < 0) {
        ZARN_ERR(ZARN_E_READ);
        return false;
    }
    // cmdline ends each argument with a NUL, where strstr would stop; as blanks, "sh -c" can
    // match.
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\0') buf[i] = ' ';
    buf[n] = '\0';
    return std::strstr(buf, name) != nullptr;
}

} // namespace

extern "C" int ZARNLIBCProcNameMatch(pid_t pid, const char *name)
{
    if (!name) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/cmdline", static_cast<unsigned>(pid));
    if (FileHolds(path, name)) return 1;
    // A kernel thread has an empty cmdline; stat still holds its name.
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
    return FileHolds(path, name) ? 1 : 0;
}
