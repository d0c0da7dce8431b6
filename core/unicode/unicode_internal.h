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
int Utf8ToUpper16(const char *s, UBuf &out);

} // namespace zarn::uni

#endif
