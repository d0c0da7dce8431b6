/*
 * Finds a string by exact bytes, with a binary search on a byte-sorted list and otherwise a scan
 * that skips fillers. A Unicode-sorted list is refused.
 */
#include <cstring>

#include "core_internal.h"
#include "sz_list_internal.h"

extern "C" int ZARNLIBCSzListFind(const SzList *list, const char *str)
{
    if (!list || !str || list->mode == ZARN_SZLIST_SORT_UNICODE) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (list->mode == ZARN_SZLIST_SORT_BYTE) {
        if (list->count == 0) return -1;
        int r = ZARNLIBCSzListSearch(list, list->count - 1, 0, str, 0);
        // The search encodes an insertion point in its negative result; callers here just get -1.
        return r >= 0 ? r : -1;
    }
    for (int i = 0; i < list->count; ++i)
        if (!zarn::szlist::IsFiller(list, list->item[i]) && std::strcmp(list->item[i], str) == 0) return i;
    return -1;
}
