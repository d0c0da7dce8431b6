#include "ebox/ebox_internal.h"

extern "C" int EboxUnitLedDiskStatusControl(EboxHandle *h, int state, int index)
{
    if (!h || index < 0) return 0;
    for (EboxHandle *c = h->chip; c; c = c->chip) {
        // The count by the model, even when the chip's own slot is empty.
        const int disks = EboxMaxDiskGet(c);
        // A chip that cannot tell its count (-1) takes any index: in its
        // error-handling state it answers done without a write, and
        // otherwise its own index check refuses a disk it does not have.
        if (disks < 0 || index < disks) return c->LedDiskStatusControl ? c->LedDiskStatusControl(c, state, index) : 0;
        index -= disks;
    }
    return 0;
}
