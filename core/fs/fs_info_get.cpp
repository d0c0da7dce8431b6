/*
 * Looks up one mount point by running FSInfoGetAll on a one-item list and handing its single
 * record to the caller.
 */
#include "core_internal.h"

extern "C" int ZARNFSInfoGet(const char *path, FS_INFO **info)
{
    if (!path || !info) {
        ZARN_LOG("bad parameter");
        return -1;
    }
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(1024));
    if (!list || ZARNLIBCSzListPush(zarn::InOutParam(list), path) < 0) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    FS_INFO **all = nullptr;
    FSInfoGetAll(list.get(), &all);
    const zarn::UniqueMalloc<FS_INFO *> slots(all);
    if (!slots) {
        ZARN_LOG("FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    // The one record goes to the caller; the array is ours.
    *info = slots.get()[0];
    // An empty slot is no failure: it gives 0 and a null *info, whereas the error returns above
    // leave *info untouched.
    return *info ? 1 : 0;
}
