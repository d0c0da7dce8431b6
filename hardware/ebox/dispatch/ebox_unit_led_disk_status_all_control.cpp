/*
 * Calls each chip that has the slot, going on after a failure; the last one called gives the
 * answer.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitLedDiskStatusAllControl(EboxHandle *h, int state)
{
    if (!h) return 0;
    int answer = 0;
    for (EboxHandle *c = h->chip; c; c = c->chip)
        if (c->LedDiskStatusAllControl) answer = c->LedDiskStatusAllControl(c, state);
    return answer;
}
