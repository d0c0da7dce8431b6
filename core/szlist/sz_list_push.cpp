/*
 * Appends a string; on a sorted list the insert picks the position itself.
 */
#include "core_internal.h"

extern "C" int ZARNLIBCSzListPush(SzList **list, const char *str)
{
    if (!list || !*list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return ZARNLIBCSzListInsert(list, (*list)->count, str);
}
