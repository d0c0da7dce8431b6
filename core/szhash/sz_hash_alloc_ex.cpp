/*
 * Lays out a hash as one zeroed block: header, slot array, then string bytes.
 */
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "core_internal.h"
#include "sz_hash_internal.h"

extern "C" SzHash *ZARNLIBCSzHashAllocEx(int nslots, int bytes)
{
    using namespace zarn::szhash;
    if (nslots < 1 || bytes < 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    // Summed in 64 bits so that the limit check sees an overflow; 31 slots and 512 bytes give 24 +
    // 496 + 512 = 1032.
    const int64_t total = kHeader + static_cast<int64_t>(kSlot) * nslots + bytes;
    if (total > INT_MAX) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    // The probes read a zeroed slot, with neither key nor value, as never used.
    auto *h = static_cast<SzHash *>(std::calloc(1, static_cast<size_t>(total)));
    if (!h) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return nullptr;
    }
    h->size = bytes;
    h->free = bytes;
    h->nslots = nslots;
    h->count = 0;
    h->top = Strings(h);
    return h;
}
