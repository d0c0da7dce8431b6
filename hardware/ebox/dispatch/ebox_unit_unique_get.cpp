/*
 * Hands out the first chip's model text, with ZARN_EBOX_UNKNOWN instead of null as fallback.
 */
#include "ebox/ebox_internal.h"

extern "C" const char *EboxUnitUniqueGet(EboxHandle *h)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->UniqueGet) return ZARN_EBOX_UNKNOWN;
    return first->UniqueGet(first);
}
