/*
 * Makes sure that each lock file of the table exists as a regular file before ZARNLIBCFileLock
 * opens it, creating missing ones empty and stopping at the first that cannot be opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_internal.h"

extern "C" int ZARNLIBCFileLockCheckDir(void)
{
    for (FileLockEntry *e = ZARNLIBCFileLockTableGet()->rows; e->bit; ++e) {
        struct stat st{};
        if (lstat(e->path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        // A symbolic link in the lock directory is refused, not followed.
        zarn::UniqueFd fd(open(e->path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0444));
        if (!fd) {
            ZARN_ERR(ZARN_E_OPEN);
            return -1;
        }
        // The umask may have cut the mode given to open, and lockers need read permission.
        if (fchmod(fd.get(), 0444) != 0) ZARN_LOG("fchmod failed, %m");
    }
    return 0;
}
