/*
 * Lowercases a string in place or into dst.
 */
#include <cctype>
#include <cstring>

#include "core_internal.h"

extern "C" char *ZARNLIBCStrCaseLower(char *src, const char *, char *dst, int dstlen)
{
    if (!src) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    size_t len = std::strlen(src);
    // The room includes the terminator: "AbC" needs 4. Without dst the length is ignored.
    if (dst && (dstlen < 0 || static_cast<size_t>(dstlen) < len + 1)) {
        ZARN_ERR(ZARN_E_BUFFER_SMALL);
        return nullptr;
    }
    char *out = dst ? dst : src;
    // tolower needs an unsigned char value, hence the cast; i reaches len so that the terminator
    // is copied too.
    for (size_t i = 0; i <= len; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(src[i])));
    return out;
}
