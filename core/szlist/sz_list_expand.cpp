/*
 * Doubles a list by copying it into a new block and freeing the old one, so pointers to its items
 * become invalid. On failure the old list is left as it was.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"
#include "sz_list_internal.h"

extern "C" SzList *ZARNLIBCSzListExpand(SzList *list)
{
    if (!list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    const int64_t size = 2 * static_cast<int64_t>(list->size);
    if (size > INT_MAX) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    SzList *n = ZARNLIBCSzListAlloc(static_cast<int>(size));
    if (!n) return nullptr;
    n->count = list->count;
    n->mode = list->mode;
    // Only the live strings move: removed ones are left behind.
    for (int i = 0; i < list->count; ++i) {
        const char *s = list->item[i];
        if (zarn::szlist::IsFiller(list, s)) {
            // Fillers are recognised by address, so they must point at the new block's own empty
            // byte.
            n->item[i] = n->empty;
            continue;
        }
        const size_t len = std::strlen(s);
        n->top -= zarn::szlist::StringCost(n, len);
        std::memcpy(n->top, s, len + 1);
        n->item[i] = n->top;
    }
    // Taken from the pointers rather than from the old count, so the bytes of removed strings
    // become free again.
    n->free = static_cast<int>(n->top - reinterpret_cast<char *>(&n->item[n->count]));
    std::free(list);
    return n;
}
