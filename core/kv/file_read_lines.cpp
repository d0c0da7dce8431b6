#include <cstdio>

#include "core_internal.h"

extern "C" int ZARNLIBCFileReadLines(const char *path, SzList **list)
{
    if (!path || !list || !*list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    // Pieces of at most 1023 bytes, each with its newline when it has one.
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f.get()))
        if (ZARNLIBCSzListPush(list, buf) < 0) return -1;
    return std::ferror(f.get()) ? -1 : 0;
}
