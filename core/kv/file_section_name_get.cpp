/*
 * Copies the name out of a section header line, giving 1 on success and 0 when the line is no
 * header or the name does not fit.
 */
#include <cstdio>

#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileSectionNameGet(const char *line, int length, char *buf, int buflen)
{
    const long close = zarn::kv::HeaderClose(line, length);
    if (close < 0 || !buf) return 0;
    const long n = close - 1;
    // The terminator needs a byte as well: a name of 3 characters needs a buflen of at least 4.
    if (n >= buflen) return 0;
    std::snprintf(buf, static_cast<size_t>(buflen), "%.*s", static_cast<int>(n), line + 1);
    return 1;
}
