/*
 * Inserts at the front; a sorted list picks the position itself.
 */
#include "core_internal.h"

extern "C" int ZARNLIBCSzListUnshift(SzList **list, const char *str) { return ZARNLIBCSzListInsert(list, 0, str); }
