// The piece pusher of the string splitters (str_internal.h).
#include "str_internal.h"

namespace zarn::str {

// next may write terminators into the text and moves cur, so it works on a copy whose start is
// kept for freeing. Pieces pushed before a failed push stay on the list.
int PushPieces(const char *text, const char *separators, SzList **list, char *(*next)(char **, const char *),
               zarn::SrcLoc at)
{
    zarn::UniqueMalloc<char> copy(::strdup(text));
    if (!copy) {
        ZARN_ERR_FROM(at, ZARN_E_OUT_OF_MEMORY);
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
