/*
 * Splits text at each separator character and keeps empty pieces: "a,,b" at "," pushes "a", "" and
 * "b".
 */
#include <cstring>

#include "core_internal.h"
#include "str_internal.h"

extern "C" int ZARNLIBCStrSep(const char *text, const char *separators, SzList **list)
{
    if (!text || !separators || !list || !*list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return zarn::str::PushPieces(text, separators, list, ::strsep);
}
