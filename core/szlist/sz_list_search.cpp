/*
 * Binary search of a sorted list between lo and hi, both inclusive.
 */
#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCSzListSearch(const SzList *list, int hi, int lo, const char *str, int unicode)
{
    if (!list || !str || lo < 0 || hi >= list->count) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = unicode ? ZARNLIBCUnicodeUtf8StrCaseCmp(str, list->item[mid]) : std::strcmp(str, list->item[mid]);
        // A failed Unicode comparison ends the search, and the lo reached so far becomes the
        // insertion point.
        if (c == -2 && unicode) break;
        if (c < 0)
            hi = mid - 1;
        else if (c == 0)
            return mid;
        else
            lo = mid + 1;
    }
    // A miss gives the insertion point in negative form, so that 0 stays distinct from a hit: lo =
    // 2 returns -3, and -(-3) - 1 is 2 again.
    return -lo - 1;
}
