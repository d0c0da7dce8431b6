#include "core_internal.h"

extern "C" int ZARNLIBCFileCheckFormat(const char *format)
{
    if (!format) return 1;
    // Exactly two "%s" (key, then value), "%%" allowed; "=" between them and a
    // newline after: any other conversion would read arguments never passed.
    int conversions = 0;
    bool eq = false, nl = false, bad = false;
    for (const char *p = format; *p; ++p) {
        if (*p == '%') {
            ++p;
            if (*p == '%') continue;
            if (*p != 's' || conversions == 2) {
                bad = true;
                break;
            }
            ++conversions;
            continue;
        }
        if (conversions == 1 && *p == '=') eq = true;
        if (conversions == 2 && *p == '\n') nl = true;
    }
    if (!bad && conversions == 2 && eq && nl) return 1;
    ZARN_ERR(ZARN_E_BAD_FORMAT);
    return 0;
}
