/*
 * Swaps two neighbouring bytes in place, which works at odd addresses too; null is ignored.
 */
#include <utility>

#include "smartctl/smart_internal.h"

extern "C" void SmartWordSwap(void *p)
{
    if (!p) return;
    auto *b = static_cast<unsigned char *>(p);
    std::swap(b[0], b[1]);
}
