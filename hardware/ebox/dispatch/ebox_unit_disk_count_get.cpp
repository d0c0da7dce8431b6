/*
 * Adds up the disks along the unit's chain of chips, skipping those without MaxDiskGet; one failed
 * count makes the whole answer -1.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitDiskCountGet(EboxHandle *h)
{
    if (!h) return -1;
    int total = 0;
    for (EboxHandle *c = h->chip; c; c = c->chip) {
        if (!c->MaxDiskGet) continue;
        const int disks = c->MaxDiskGet(c);
        if (disks < 0) {
            ZARN_LOG("failed to get disk number of host %u", c->host);
            return -1;
        }
        total += disks;
    }
    return total;
}
