/*
 * Removes the item at index 0; an empty list is an error.
 */
#include "core_internal.h"

extern "C" const char *ZARNLIBCSzListRemoveFirst(SzList *list) { return ZARNLIBCSzListRemove(list, 0); }
