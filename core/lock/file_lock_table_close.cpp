#include "core_internal.h"

extern "C" int ZARNLIBCFileLockTableClose(void)
{
    int rc = 0;
    for (FileLockEntry *e = ZARNLIBCFileLockTableGet()->rows; e->bit; ++e) {
        e->refcount = 0;
        // No LOCK_UN: the open file is shared with the parent, which still holds it.
        if (e->fp && fclose(e->fp) != 0) rc = -1;
        e->fp = nullptr;
    }
    return rc;
}
