// The upper-casing conversion of the Unicode functions and the collated list
// sort (unicode_internal.h).
#include "unicode_internal.h"

namespace zarn::uni {

// Converts to UTF-16 first, then upper-cases into out, whose contents count only when the result
// is not negative.
int Utf8ToUpper16(const char *s, UBuf &out)
{
    const size_t bytes = std::strlen(s);
    // The largest length allowed makes the reserve below 2 * 0x40000000 - 1 = 0x7fffffff units,
    // which still fits an int.
    if (bytes > 0x3fffffff) return -ZARN_E_BAD_PARAM;
    UBuf u16;
    if (!u16.Reserve(static_cast<int>(2 * (bytes + 1) - 1))) return -ZARN_E_OUT_OF_MEMORY;
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(u16.data(), u16.capacity(), &len, s, static_cast<int32_t>(bytes), &err);
    if (U_FAILURE(err) || len >= u16.capacity()) return -ZARN_E_UNICODE;
    if (!out.Reserve(2 * len + 1)) return -ZARN_E_OUT_OF_MEMORY;
    // Upper-casing can lengthen text (ß becomes SS). A first round that does not fit reports the
    // length n, and the second runs with room for n + 1.
    for (int round = 0; round < 2; ++round) {
        err = U_ZERO_ERROR;
        int32_t n = u_strToUpper(out.data(), out.capacity(), u16.data(), len, "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(err) && n >= out.capacity())) {
            if (round == 1 || !out.Reserve(n + 1)) return round == 1 ? -ZARN_E_UNICODE : -ZARN_E_OUT_OF_MEMORY;
            continue;
        }
        if (U_FAILURE(err)) return -ZARN_E_UNICODE;
        return n;
    }
    return -ZARN_E_UNICODE;
}

} // namespace zarn::uni
