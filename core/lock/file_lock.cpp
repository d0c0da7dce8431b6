/*
 * Takes a set of the table's file locks for the calling thread, all or none. Each round walks the
 * rows in table order, adds a reference to those already open and opens and locks the others; if
 * one fails, the round gives back what it took and Rounds tries again until the timeout.
 * ZARNLIBCFileUnlock with the same bits undoes a successful call.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core_internal.h"
#include "lock_internal.h"

extern "C" int ZARNLIBCFileLock(uint32_t request, int timeout)
{
    FileLockTable *table = ZARNLIBCFileLockTableGet();
    if (ZARNLIBCFileLockCheckDir() != 0) return -1;
    // The lowest row bit in the table is 0x10, so the low four bits are free to carry the lock
    // mode.
    const int op = static_cast<int>(request & 0xf);
    if (op != ZARN_LOCK_SH && op != ZARN_LOCK_EX) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const uint32_t wanted = request & ~0xfu;

    auto round = [&]() -> int {
        uint32_t taken = 0; // rows this round opened or referenced again
        bool held = true;
        for (FileLockEntry *e = table->rows; e->bit; ++e) {
            if (!(wanted & e->bit)) continue;
            if (e->fp) {
                ++e->refcount;
                taken |= e->bit;
                if (e->mode == ZARN_LOCK_SH && op == ZARN_LOCK_EX) {
                    // Upgrading our own shared lock would deadlock against ourselves.
                    ZARNLIBCFileUnlock(taken);
                    return -1;
                }
                continue;
            }
            zarn::UniqueFd fd(open(e->path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) {
                held = false;
                continue;
            }
            FILE *fp = fdopen(fd.get(), "r");
            if (!fp) {
                held = false;
                continue;
            }
            // The table's stream owns the descriptor from here on.
            const int lockfd = fd.release();
            // Stored before flock is tried, because ZARNLIBCFileUnlock(taken) closes only rows
            // that have a stream.
            e->fp = fp;
            e->refcount = 1;
            taken |= e->bit;
            if (flock(lockfd, op) != 0) {
                held = false;
                break;
            }
            e->mode = op;
        }
        if (held) return 1;
        // Gives back only this round's references, so locks held from earlier calls survive, and
        // nothing new is held during the pause.
        ZARNLIBCFileUnlock(taken);
        return 0;
    };

    if (zarn::lock::Rounds(timeout, round) == 1) return 0;
    ZARN_ERR(ZARN_E_LOCK_TIMEOUT);
    return -1;
}
