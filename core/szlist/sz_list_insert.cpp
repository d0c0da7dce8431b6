#include <cstdint>
#include <cstring>
#include <string>

#include "core_internal.h"
#include "sz_list_internal.h"

namespace {

int Body(SzList **plist, int index, const char *str)
{
    if (!plist || !*plist || !str || index < 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    SzList *l = *plist;
    int pos = index;
    if (l->mode == ZARN_SZLIST_SORT_BYTE || l->mode == ZARN_SZLIST_SORT_UNICODE) {
        int r = ZARNLIBCSzListSearch(l, l->count - 1, 0, str, l->mode == ZARN_SZLIST_SORT_UNICODE);
        pos = r >= 0 ? r : -r - 1;
    }
    const size_t len = std::strlen(str);
    int64_t items = zarn::szlist::kItem;
    if (pos > l->count) items += static_cast<int64_t>(pos - l->count) * zarn::szlist::kItem;
    // Check the final size before growing, so a refused insert changes nothing
    // (an empty string counted at its dearest).
    int64_t size = l->size, avail = l->free;
    while (avail < items + static_cast<int64_t>(len) + (len == 0 ? 2 : 1)) {
        avail += size;
        size *= 2;
        if (size > INT_MAX) {
            ZARN_ERR(ZARN_E_BAD_PARAM);
            return -1;
        }
    }
    // A string read from this very block would move with it.
    std::string keep;
    if (size != l->size && zarn::szlist::InBlock(l, str)) {
        keep.assign(str, len);
        str = keep.c_str();
    }
    // Growth may leave the string area empty, which changes the string's cost.
    int64_t cost;
    while (l->free < (cost = items + zarn::szlist::StringCost(l, len))) {
        SzList *n = ZARNLIBCSzListExpand(l);
        if (!n) return -1;
        *plist = l = n;
    }
    l->top -= cost - items;
    std::memmove(l->top, str, len + 1);
    if (pos < l->count) {
        std::memmove(&l->item[pos + 1], &l->item[pos], sizeof(char *) * static_cast<size_t>(l->count - pos));
        ++l->count;
    } else {
        for (int i = l->count; i < pos; ++i) l->item[i] = l->empty;
        l->count = pos + 1;
    }
    l->item[pos] = l->top;
    l->free -= static_cast<int>(cost);
    return pos;
}

} // namespace

extern "C" int ZARNLIBCSzListInsert(SzList **plist, int index, const char *str)
{
    return ZARN_NO_THROW(-1, [&] { return Body(plist, index, str); });
}
