#include "core_internal.h"
#include "sz_hash_internal.h"

extern "C" const char *ZARNLIBCSzHashRemoveKey(SzHash *hash, const char *key)
{
    if (!hash || !key) return nullptr;
    int i = zarn::szhash::ZARNLIBCSzHashIndex(hash, key);
    if (i < 0) return nullptr;
    // The value stays: a key-less slot with a value marks a removed pair.
    hash->slot[i].key = nullptr;
    --hash->count;
    return hash->slot[i].value;
}
