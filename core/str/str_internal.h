// Shared pieces of the string splitters.
#ifndef ZARN_STR_INTERNAL_H
#define ZARN_STR_INTERNAL_H

#include <cstring>
#include <string_view>

#include "core_internal.h"

namespace zarn::str {

// The trimmers' arguments: a text, and a destination that is the text
// itself, null (in place) or does not overlap the text behind its start,
// which the copy would overrun.
inline bool TrimArgsValid(const char *src, const char *dst)
{
    if (!src) return false;
    return !dst || dst <= src || dst > src + std::strlen(src);
}

// Puts what a trimmer keeps of src (a piece of it) into dst, or into src
// itself when dst is null; its length.
inline int PutTrimmed(char *src, char *dst, std::string_view kept)
{
    if (!dst) dst = src;
    std::memmove(dst, kept.data(), kept.size());
    dst[kept.size()] = '\0';
    return static_cast<int>(kept.size());
}

// Pushes the pieces that next cuts from a copy of text onto *list: their
// count, or -1. A failure is recorded at the calling splitter's place.
int PushPieces(const char *text, const char *separators, SzList **list, char *(*next)(char **, const char *),
               zarn::SrcLoc at = ZARN_HERE);

} // namespace zarn::str

#endif
