#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core_internal.h"

// The descriptor stays open and locked for the life of the process (and of
// the children that inherit it): a second instance finds the lock taken and
// fails, a stale file of a dead instance is simply rewritten.
extern "C" int ZARNLIBCProcPidFileCreate(const char *path)
{
    if (!path || !*path) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFd fd(open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        ZARN_ERR(ZARN_E_LOCK_TIMEOUT);
        return -1;
    }
    char line[32];
    int len = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), line, len, 0) != len) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    return fd.release();
}
