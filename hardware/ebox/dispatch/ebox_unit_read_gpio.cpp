/*
 * Reads through the first chip; on 0 from a missing chip or slot, *value is unwritten.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitReadGpio(EboxHandle *h, int pin, unsigned int *value)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->ReadGpio) return 0;
    return first->ReadGpio(first, pin, value);
}
