// ICU helpers shared by the Unicode functions and the collated list sort.
#ifndef ZARN_UNICODE_INTERNAL_H
#define ZARN_UNICODE_INTERNAL_H

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "zarn/error.h"
#include "zarn/owners.h"

namespace zarn::uni {

// A UTF-16 buffer with room on the stack for short texts.
class UBuf {
public:
    UBuf() = default;
    UBuf(const UBuf &) = delete; // p_ may point into the object itself
    UBuf &operator=(const UBuf &) = delete;
    bool Reserve(int units)
    {
        if (units <= cap_) return true;
        UniqueMalloc<UChar> n(static_cast<UChar *>(std::malloc(sizeof(UChar) * static_cast<size_t>(units))));
        if (!n) return false;
        heap_ = std::move(n);
        p_ = heap_.get();
        cap_ = units;
        return true;
    }
    UChar *data() { return p_; }
    const UChar *data() const { return p_; }
    int capacity() const { return cap_; }

private:
    UChar local_[128];
    UniqueMalloc<UChar> heap_;
    UChar *p_ = local_;
    int cap_ = 128;
};

// UTF-8 text to upper-cased UTF-16 in out; the length, or -(error code).
// Output that fills the buffer exactly is unterminated and counts as too small.
inline int Utf8ToUpper16(const char *s, UBuf &out)
{
    const size_t bytes = std::strlen(s);
    if (bytes > 0x3fffffff) return -ZARN_E_BAD_PARAM;
    UBuf u16;
    if (!u16.Reserve(static_cast<int>(2 * (bytes + 1) - 1))) return -ZARN_E_OUT_OF_MEMORY;
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(u16.data(), u16.capacity(), &len, s, static_cast<int32_t>(bytes), &err);
    if (U_FAILURE(err) || len >= u16.capacity()) return -ZARN_E_UNICODE;
    if (!out.Reserve(2 * len + 1)) return -ZARN_E_OUT_OF_MEMORY;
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

#endif
