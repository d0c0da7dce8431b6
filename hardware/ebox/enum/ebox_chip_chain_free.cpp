/*
 * Frees a chain of handles linked through chip, reading each link before its node is freed.
 */
#include <cstdlib>

#include "ebox/ebox_internal.h"

extern "C" void EboxChipChainFree(EboxHandle *first)
{
    while (first) {
        EboxHandle *next = first->chip;
        std::free(first);
        first = next;
    }
}
