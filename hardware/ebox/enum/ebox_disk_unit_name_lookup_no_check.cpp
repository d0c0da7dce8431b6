#include "ebox/ebox_internal.h"

extern "C" int EboxDiskUnitNameLookupNoCheck(const char *disk, char *buf, int buflen)
{
    if (!disk || !buf || buflen <= 0) return -1;
    EboxHost *units = nullptr;
    const int n = EboxHostEnum(&units);
    // A failed assembly leaves the raw records in the list: they go too.
    const int index = n > 0 ? EboxDiskUnitNameGet(disk, buf, buflen, units) : -1;
    EboxHostListFree(units);
    return index;
}
