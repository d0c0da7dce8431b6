#include "ebox/ebox_internal.h"

extern "C" int ZARNEBox3xxxSemGet(EboxHandle *h, int *id)
{
    if (!h || !id) return 0;
    const key_t key = static_cast<key_t>(static_cast<unsigned int>(ZARN_EBOX_SEM_KEY) + h->host);
    // Only root drives the chips: other users may find the set but not hold it.
    return zarn::hw::SemGetOrCreate(key, 0600, 0, id);
}
