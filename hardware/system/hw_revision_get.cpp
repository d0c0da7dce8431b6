/*
 * Reads the hardware revision from its file as trimmed text. A file that cannot be opened is an
 * error, but an empty one is not.
 */
#include <cstring>

#include "hw_internal.h"

extern "C" int ZARNHwRevisionGet(char *buf, int buflen)
{
    if (!buf || buflen < 1) {
        ZARN_LOG("parameter error.");
        return -1;
    }
    zarn::UniqueFile f(std::fopen(ZARN_HW_REVISION_FILE, "r"));
    if (!f) {
        ZARN_LOG("can't open %s.", ZARN_HW_REVISION_FILE);
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(buflen));
    // Success with an empty string stands for the first revision, so callers must expect an empty
    // result.
    if (!ZARNLIBCProcFgets(buf, buflen, f.get()) || !buf[0]) {
        ZARN_LOG("file is empty, assuming the first revision.");
        buf[0] = '\0';
        return 0;
    }
    if (ZARNLIBCStrTrimSpace(buf, nullptr) < 0) {
        ZARN_LOG("ZARNLIBCStrTrimSpace() failed!");
        return -1;
    }
    return 0;
}
