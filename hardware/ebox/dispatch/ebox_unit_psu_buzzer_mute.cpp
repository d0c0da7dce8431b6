/*
 * Mutes through the first chip alone; -1 means a null handle, missing chip or empty slot.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitPsuBuzzerMute(EboxHandle *h)
{
    if (!h) {
        ZARN_LOG("Wrong parameter");
        return -1;
    }
    EboxHandle *first = h->chip;
    if (!first || !first->PsuBuzzerMute) return -1;
    return first->PsuBuzzerMute(first);
}
