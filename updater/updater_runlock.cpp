#include "updater_runlock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "updater_base.h"
#include "updater_paths.h"
#include "zarn/trusted_file.h"

namespace {

// The descriptor and file of the lock UPDTRunLock handed out last.
struct HeldLock {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
HeldLock gHeld;

// The lock is the file that stands at the name once it is held: one
// replaced meanwhile (by a run that found something planted there) is
// taken again.
bool StillAtName(int fd)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(UPDT_RUN_LOCK, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The lock is never written: what counts is that every run flocks the same
// file and nobody else can. Root's file that only root may open is that
// file whatever names it has, so that a second name given to a held lock
// lets no run take a fresh one beside it; anything else is replaced.
zarn::UniqueFd LockFileOpen()
{
    struct stat st{};
    zarn::UniqueFd fd = zarn::TrustedFileOpen(UPDT_RUN_LOCK, ZARN_TRUST_ANY_OWNER, &st);
    if (fd && st.st_uid == 0 && !(st.st_mode & 077)) return fd;
    return zarn::StatusFileOpen(UPDT_RUN_LOCK, 0600);
}

} // namespace

zarn::UniqueFd UPDTRunLock()
{
    for (;;) {
        // Root's own lock file is shared with other runs; whatever else stands
        // at the name is replaced, so that no run goes without the lock.
        zarn::UniqueFd fd = LockFileOpen();
        if (!fd) {
            ZARN_LOG("failed to open the update lock %s [%m]", UPDT_RUN_LOCK);
            return fd;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            ZARN_LOG("another update is running, waiting for it to finish");
            int rc;
            while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                ZARN_LOG("failed to lock %s [%m]", UPDT_RUN_LOCK);
                return zarn::UniqueFd();
            }
            ZARN_LOG("the other update has finished, this one goes on");
        }
        struct stat st;
        if (StillAtName(fd.get()) && ::fstat(fd.get(), &st) == 0) {
            gHeld = {fd.get(), st.st_dev, st.st_ino};
            return fd;
        }
    }
}

bool UPDTRunLockHeld()
{
    // The owner closes the descriptor when the run ends; a number used again
    // for another file is told apart by the file.
    struct stat st;
    return gHeld.fd >= 0 && ::fstat(gHeld.fd, &st) == 0 && st.st_dev == gHeld.dev && st.st_ino == gHeld.ino &&
           StillAtName(gHeld.fd);
}
