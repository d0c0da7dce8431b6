/*
 * Enumerates the internal disks into a private list and pushes the names without "nvc" to the
 * caller's list, which must already be allocated. A failed push leaves the names added before it.
 */
#include <cstring>

#include "disk/port/port_internal.h"

extern "C" int DiskPortEnumInternalNoNvc(SzList **list)
{
    if (!list || !*list) {
        ZARN_LOG("device name list can not be NULL");
        return -1;
    }
    zarn::UniqueSzList internal(ZARNLIBCSzListAlloc(1024));
    if (!internal || DiskPortEnum(DISK_PORT_INTERNAL, zarn::InOutParam(internal)) != 0) {
        ZARN_LOG("Fail to enumerate the internal disks");
        return -1;
    }
    for (int i = 0; i < internal.get()->count; ++i) {
        const char *name = ZARNLIBCSzListGet(internal.get(), i);
        if (!zarn::disk::Contains(name, "nvc") && ZARNLIBCSzListPush(list, name) < 0) return -1;
    }
    return 0;
}
