/*
 * Turns away null arguments and boards without expansion units before the hosts are enumerated.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxDiskUnitNameLookup(const char *disk, char *buf, int buflen)
{
    if (!disk || !buf || buflen <= 0) return -1;
    if (!EboxIsSupported()) return -1;
    return EboxDiskUnitNameLookupNoCheck(disk, buf, buflen);
}
