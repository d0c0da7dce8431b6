/*
 * Splits a line at its first "=" into a trimmed key and value: "a = b=c" pushes "a" and "b=c".
 */
#include <cstring>
#include <memory>

#include "core_internal.h"

extern "C" int ZARNLIBCStrSepPair(const char *line, SzList **list)
{
    if (!line || !list || !*list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueMalloc<char> copy(::strdup(line));
    if (!copy) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    char *cur = copy.get();
    char *key = ::strsep(&cur, "=");
    // cur is null when there was no "=". An empty key is refused too, while an empty value is
    // pushed.
    if (!cur || ZARNLIBCStrTrimSpace(key, nullptr) <= 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (ZARNLIBCSzListPush(list, key) < 0) return -1;
    ZARNLIBCStrTrimSpace(cur, nullptr);
    if (ZARNLIBCSzListPush(list, cur) < 0) return -1;
    return 0;
}
