/*
 * Counts the live keys in slot order and pushes each onto the list when one is given; a failed
 * push leaves the earlier ones there.
 */
#include "core_internal.h"

extern "C" int ZARNLIBCSzHashEnumKey(const SzHash *hash, SzList **list)
{
    if (!hash) return -1;
    int n = 0;
    for (int i = 0; i < hash->nslots; ++i) {
        if (!hash->slot[i].key) continue;
        if (list && ZARNLIBCSzListPush(list, hash->slot[i].key) < 0) return -1;
        ++n;
    }
    return n;
}
