/*
 * Upper-cases UTF-8 by way of UTF-16 and a temporary UTF-8 buffer, so dst receives the whole
 * result or an empty string, never a cut one. The return is the full length in bytes without
 * terminator, or -1.
 */
#include <cstring>
#include <memory>

#include <unicode/ustring.h>

#include "core_internal.h"
#include "unicode_internal.h"

extern "C" int ZARNLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int dstlen)
{
    if (!src || dstlen < 0 || (dstlen > 0 && !dst)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!*src) {
        if (dstlen > 0) *dst = '\0';
        return 0;
    }
    zarn::uni::UBuf upper;
    int len = zarn::uni::Utf8ToUpper16(src, upper);
    if (len < 0) {
        ZARN_ERR(-len);
        return -1;
    }
    // At most three bytes per UTF-16 unit; the extra room is the terminator.
    const size_t cap = 6 * static_cast<size_t>(len) + 1;
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[cap]);
    if (!utf8) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8(utf8.get(), static_cast<int32_t>(cap), &bytes, upper.data(), len, &err);
    // A result below cap is terminated, which the copy of bytes + 1 relies on.
    if (U_FAILURE(err) || static_cast<size_t>(bytes) >= cap) {
        ZARN_ERR(ZARN_E_UNICODE);
        return -1;
    }
    // A zero dstlen only asks for the length.
    if (dstlen == 0) return bytes;
    // Five bytes need dstlen 6; with 5, dst is emptied and 5 returned, so a result not below
    // dstlen means too small.
    if (bytes < dstlen)
        std::memcpy(dst, utf8.get(), static_cast<size_t>(bytes) + 1);
    else
        *dst = '\0';
    return bytes;
}
