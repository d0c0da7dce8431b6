/*
 * Looks a key up by probing; the returned value lies inside the hash block, so a rebuild
 * invalidates it.
 */
#include "core_internal.h"
#include "sz_hash_internal.h"

extern "C" const char *ZARNLIBCSzHashGetValue(const SzHash *hash, const char *key)
{
    if (!hash || !key) return nullptr;
    int i = zarn::szhash::ZARNLIBCSzHashIndex(hash, key);
    return i < 0 ? nullptr : hash->slot[i].value;
}
