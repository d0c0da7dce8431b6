/*
 * Removes the last item; null and empty lists both pass -1 and are refused.
 */
#include "core_internal.h"

extern "C" const char *ZARNLIBCSzListRemoveLast(SzList *list)
{
    return ZARNLIBCSzListRemove(list, list ? list->count - 1 : -1);
}
