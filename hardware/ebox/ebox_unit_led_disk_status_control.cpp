#include "ebox_internal.h"

extern "C" int EboxUnitLedDiskStatusControl(EboxHandle *h, int state, int index)
{
    if (!h || index < 0) return 0;
    for (EboxHandle *c = h->chip; c; c = c->chip) {
        // The count by the model, even when the chip's own slot is empty.
        const int disks = EboxMaxDiskGet(c);
        // A chip that cannot tell its count cannot tell which disk is meant.
        if (disks < 0) return 0;
        if (index < disks) return c->LedDiskStatusControl ? c->LedDiskStatusControl(c, state, index) : 0;
        index -= disks;
    }
    return 0;
}
