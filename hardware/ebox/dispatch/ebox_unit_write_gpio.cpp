/*
 * Sends value to the first chip alone; 0 when it or its slot is missing.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitWriteGpio(EboxHandle *h, unsigned int value)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->WriteGpio) return 0;
    return first->WriteGpio(first, value);
}
