/*
 * Upper-cases terminated UTF-16 into the caller's buffer, growing it when the result and its
 * terminator do not fit. *dst must come from malloc, and src must not lie inside it, since src is
 * read again after the realloc. The caller owns *dst on failure too.
 */
#include <cstdlib>

#include <unicode/ustring.h>

#include "core_internal.h"

extern "C" int ZARNLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **dst, int capacity)
{
    if (!src || !dst || !*dst || capacity < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToUpper(*dst, capacity, src, -1, "", &err);
    // A result that fills the buffer exactly has no terminator: too small too.
    if (err == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(err) && n >= capacity)) {
        // With capacity 4, a four-unit result has no room for its terminator, so five units are
        // allocated.
        UChar *bigger = static_cast<UChar *>(std::realloc(*dst, sizeof(UChar) * (static_cast<size_t>(n) + 1)));
        if (!bigger) {
            ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
            return -1;
        }
        *dst = bigger;
        capacity = n + 1;
        err = U_ZERO_ERROR;
        n = u_strToUpper(*dst, capacity, src, -1, "", &err);
        if (U_SUCCESS(err) && n >= capacity) err = U_BUFFER_OVERFLOW_ERROR;
    }
    if (U_FAILURE(err)) {
        ZARN_ERR(ZARN_E_UNICODE);
        return -1;
    }
    return n;
}
