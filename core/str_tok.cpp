/*
 * Splits text into its non-empty pieces and returns their count: "a,,b" at "," gives 2, and
 * separators alone give 0.
 */
#include <cstring>
#include <memory>

#include "core_internal.h"

extern "C" int ZARNLIBCStrTok(const char *text, const char *separators, SzList **list)
{
    if (!text || !separators || !list || !*list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // Splitting writes terminators, so it runs on a copy and text stays unchanged.
    std::unique_ptr<char, zarn::FreeDeleter<char>> copy(::strdup(text));
    if (!copy) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    int n = 0;
    char *cur = copy.get();
    while (char *tok = ZARNLIBCStrSepNonEmpty(&cur, separators)) {
        if (ZARNLIBCSzListPush(list, tok) < 0) return -1;
        ++n;
    }
    return n;
}
