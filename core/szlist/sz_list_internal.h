// Block layout helpers of the string list.
#ifndef ZARN_SZ_LIST_INTERNAL_H
#define ZARN_SZ_LIST_INTERNAL_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "zarn/szlist.h"

namespace zarn::szlist {

inline constexpr int kHeader = 32;
inline constexpr int kItem = 8;
inline constexpr int kMinSize = 512;
static_assert(sizeof(SzList) == kHeader && sizeof(char *) == kItem, "block layout");

inline char *Base(SzList *l) { return reinterpret_cast<char *>(l); }
inline const char *Base(const SzList *l) { return reinterpret_cast<const char *>(l); }
inline char *End(SzList *l) { return Base(l) + l->size; }

inline bool IsFiller(const SzList *l, const char *s) { return s == l->empty; }

// The string-area bytes a copy of len characters takes. The shared empty
// byte marks filler items, so a stored empty string never lies on it: as
// the first string of the area it takes the byte below as well.
inline int64_t StringCost(const SzList *l, size_t len)
{
    return static_cast<int64_t>(len) + 1 + (len == 0 && l->top == Base(l) + l->size ? 1 : 0);
}

inline bool InBlock(const SzList *l, const char *s) { return s >= Base(l) && s < Base(l) + l->size; }

inline bool IsSortedMode(int mode) { return mode == ZARN_SZLIST_SORT_BYTE || mode == ZARN_SZLIST_SORT_UNICODE; }

// Drops the filler items; each gives back its 8 bytes.
inline void Compact(SzList *l)
{
    int n = 0;
    for (int i = 0; i < l->count; ++i)
        if (!IsFiller(l, l->item[i])) l->item[n++] = l->item[i];
    l->free += (l->count - n) * kItem;
    l->count = n;
}

// Sorts the items by the collated, upper-cased text (stable).
void SortUnicode(SzList *l);

} // namespace zarn::szlist

#endif
