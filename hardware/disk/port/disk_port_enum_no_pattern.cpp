/*
 * Runs the disk lookup with an empty pattern list and no port types, then appends the result to
 * the caller's list. Collecting in a private list first means a failed lookup adds nothing; the
 * final sort also covers names the caller already had.
 */
#include "disk/port/port_internal.h"

extern "C" int DiskPortEnumNoPattern(SzList **list)
{
    if (!list || !*list) {
        ZARN_LOG("device name list can not be NULL");
        return -1;
    }
    zarn::UniqueSzList found(ZARNLIBCSzListAlloc(1024));
    if (!found) {
        ZARN_LOG("unable to allocate pDisklList");
        return -1;
    }
    zarn::UniqueSzList patterns(ZARNLIBCSzListAlloc(1024));
    if (!patterns) {
        ZARN_LOG("unable to allocate pListPatterns");
        return -1;
    }
    if (ZARNDiskPathGlobAndPortCheck(patterns.get(), nullptr, 0, zarn::InOutParam(found)) != 0) {
        ZARN_LOG("ZARNDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    for (int i = 0; i < found.get()->count; ++i)
        if (ZARNLIBCSzListPush(list, ZARNLIBCSzListGet(found.get(), i)) < 0) return -1;
    ZARNLIBCSzListSort(*list, ZARN_SZLIST_SORT_BYTE);
    return 0;
}
