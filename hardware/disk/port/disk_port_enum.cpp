/*
 * Turns a port type into glob patterns under the sysfs block directory and has
 * ZARNDiskPathGlobAndPortCheck fill the caller's list from them, passing the type along.
 * DiskPortEnum picks the patterns; PortEnumPatterns does the lookup and the sort, and also serves
 * callers that bring their own patterns.
 */
#include <cstdio>

#include "disk/port/port_internal.h"

namespace zarn::disk {

int PortEnumPatterns(SzList *patterns, const int *types, int count, SzList **list)
{
    if (ZARNDiskPathGlobAndPortCheck(patterns, types, count, list) != 0) {
        ZARN_LOG("ZARNDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    // The sort covers the whole list, so names the caller already had in it may move.
    ZARNLIBCSzListSort(*list, ZARN_SZLIST_SORT_BYTE);
    return 0;
}

} // namespace zarn::disk

namespace {

// "/sys/block/<prefix>*" (or without the star) into patterns: false when the push fails.
bool AddPattern(zarn::UniqueSzList &patterns, const char *prefix, bool star)
{
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, star ? ZARN_SYSFS_BLOCK "/%s*" : ZARN_SYSFS_BLOCK "/%s", prefix);
    return ZARNLIBCSzListPush(zarn::InOutParam(patterns), pattern) >= 0;
}

} // namespace

extern "C" int DiskPortEnum(int type, SzList **list)
{
    if (type == DISK_PORT_UNKNOWN || !list || !*list) {
        ZARN_LOG("device name list can not be NULL");
        return -1;
    }
    zarn::UniqueSzList patterns(ZARNLIBCSzListAlloc(1024));
    if (!patterns) return -1;
    bool ok = true;
    switch (type) {
    case DISK_PORT_INTERNAL:
    case DISK_PORT_ESATA:
    case DISK_PORT_EUNIT:
    // These four types share the sd names, so the pattern cannot tell them apart; the type passed
    // to the lookup has to.
    case DISK_PORT_USB: ok = AddPattern(patterns, "sd", true); break;
    case DISK_PORT_BOOT: ok = AddPattern(patterns, "zarnboot", false); break;
    case DISK_PORT_ISD: ok = AddPattern(patterns, "isd", true); break;
    case DISK_PORT_CACHE:
        ok = AddPattern(patterns, "sd", true);
        if (ok && !ZARNLIBCConfBlockM2Sata()) ok = AddPattern(patterns, "nvc", true);
        break;
    case DISK_PORT_SYSD: ok = AddPattern(patterns, "sysd", true); break;
    default:
        ZARN_LOG("disk port type doesn't exist");
        return -1;
    }
    if (!ok) return -1;
    return zarn::disk::PortEnumPatterns(patterns.get(), &type, 1, list);
}
