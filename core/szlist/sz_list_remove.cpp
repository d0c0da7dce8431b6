/*
 * Removes an item by closing the gap in the pointer array. Only its 8 pointer bytes become free;
 * the text stays in the block, so it can be returned.
 */
#include <cstring>

#include "core_internal.h"
#include "sz_list_internal.h"

extern "C" const char *ZARNLIBCSzListRemove(SzList *list, int i)
{
    if (!list || i < 0 || i >= list->count) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    const char *s = list->item[i];
    std::memmove(&list->item[i], &list->item[i + 1], sizeof(char *) * static_cast<size_t>(list->count - i - 1));
    --list->count;
    list->free += zarn::szlist::kItem;
    return s;
}
