/*
 * Sets flag to 1 at the first chip in the chain whose own flag is set, and to 0 if none is.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitErrorProcessGet(EboxHandle *h, int *flag)
{
    if (!h || !flag) return 1;
    for (EboxHandle *c = h->chip; c; c = c->chip) {
        if (!c->ErrorProcessGet) continue;
        int chip_flag = 0;
        // A chip that fails ends the search with flag unwritten.
        if (!c->ErrorProcessGet(c, &chip_flag)) return 0;
        if (chip_flag) {
            *flag = 1;
            return 1;
        }
    }
    *flag = 0;
    return 1;
}
