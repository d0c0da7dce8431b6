/*
 * Enumerates nvc block devices without naming a port type; when ZARNLIBCConfBlockM2Sata is true,
 * the lookup runs with an empty pattern list instead.
 */
#include "disk/port/port_internal.h"

extern "C" int DiskPortEnumM2Sata(SzList **list)
{
    if (!list || !*list) {
        ZARN_LOG("device name list can not be NULL");
        return -1;
    }
    zarn::UniqueSzList patterns(ZARNLIBCSzListAlloc(1024));
    if (!patterns) return -1;
    if (!ZARNLIBCConfBlockM2Sata() && ZARNLIBCSzListPush(zarn::InOutParam(patterns), ZARN_SYSFS_BLOCK "/nvc*") < 0)
        return -1;
    return zarn::disk::PortEnumPatterns(patterns.get(), nullptr, 0, list);
}
