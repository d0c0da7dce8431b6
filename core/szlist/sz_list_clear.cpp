/*
 * Empties the list for reuse, keeping its block, size and mode.
 */
#include "core_internal.h"
#include "sz_list_internal.h"

extern "C" void ZARNLIBCSzListClear(SzList *list)
{
    if (!list) return;
    list->count = 0;
    list->free = list->size - zarn::szlist::kHeader;
    list->top = zarn::szlist::End(list);
    *list->empty = '\0';
}
