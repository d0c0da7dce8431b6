/*
 * Compares two UTF-8 strings without regard to case by upper-casing both to UTF-16 and collating
 * the results with the shared collator. The order is -1, 0 or 1; -2 reports an error, so callers
 * must not read every negative as less.
 */
#include <unicode/ucol.h>

#include "core_internal.h"
#include "unicode_internal.h"

extern "C" int ZARNLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -2;
    }
    UCollator *coll = ZARNLIBCUnicodeCollatorOpen();
    if (!coll) return -2;
    zarn::uni::UBuf ua, ub;
    int la = zarn::uni::Utf8ToUpper16(a, ua);
    if (la < 0) {
        ZARN_ERR(-la);
        return -2;
    }
    int lb = zarn::uni::Utf8ToUpper16(b, ub);
    if (lb < 0) {
        ZARN_ERR(-lb);
        return -2;
    }
    switch (ucol_strcoll(coll, ua.data(), la, ub.data(), lb)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    default:
        return 1;
    }
}
