#include <cstring>

#include "hw_internal.h"

extern "C" int ZARNHwVersionGet(char *buf, int buflen)
{
    if (!buf || buflen < 1) return -1;
    zarn::UniqueFile f(std::fopen(ZARN_HW_VERSION_FILE, "r"));
    if (!f) return -1;
    std::memset(buf, 0, static_cast<size_t>(buflen));
    if (!ZARNLIBCProcFgets(buf, buflen, f.get()) || !buf[0]) return -1;
    // The callers compare by prefix or trim; only the "-j" suffix goes.
    if (char *cut = std::strstr(buf, "-j")) *cut = '\0';
    return 0;
}
