// Shared pieces of the string splitters.
#ifndef ZARN_STR_INTERNAL_H
#define ZARN_STR_INTERNAL_H

#include <cstring>
#include <memory>

#include "core_internal.h"

namespace zarn::str {

// Pushes the pieces that next cuts from a copy of text onto *list: their
// count, or -1.
inline int PushPieces(const char *text, const char *separators, SzList **list,
                      char *(*next)(char **, const char *))
{
    zarn::UniqueMalloc<char> copy(::strdup(text));
    if (!copy) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    int n = 0;
    char *cur = copy.get();
    while (char *piece = next(&cur, separators)) {
        if (ZARNLIBCSzListPush(list, piece) < 0) return -1;
        ++n;
    }
    return n;
}

} // namespace zarn::str

#endif
