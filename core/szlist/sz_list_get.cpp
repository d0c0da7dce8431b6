/*
 * Returns the item at an index; the pointer stays valid only until the list expands or is freed.
 */
#include "core_internal.h"

extern "C" const char *ZARNLIBCSzListGet(const SzList *list, int i)
{
    if (!list || i < 0 || i >= list->count) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    return list->item[i];
}
