/*
 * Gives back one reference on each requested row that is held; the last one unlocks and closes the
 * file. Bits of rows not held are ignored.
 */
#include <sys/file.h>

#include "core_internal.h"

extern "C" int ZARNLIBCFileUnlock(uint32_t bits)
{
    int rc = 0;
    for (FileLockEntry *e = ZARNLIBCFileLockTableGet()->rows; e->bit; ++e) {
        if (!e->fp || !(bits & e->bit)) continue;
        if (e->refcount > 1) {
            --e->refcount;
            continue;
        }
        // A failed unlock does not stop the close below, which drops the lock as well.
        if (flock(fileno(e->fp), LOCK_UN) != 0) {
            ZARN_ERR(ZARN_E_UNLOCK);
            rc = -1;
        }
        if (fclose(e->fp) != 0) rc = -1;
        e->fp = nullptr;
        e->refcount = 0;
        e->mode = 0;
    }
    return rc;
}
