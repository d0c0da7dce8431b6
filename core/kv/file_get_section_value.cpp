#include <cstdio>

#include "core_internal.h"

// Fails the call with the condition's own text in the log.
#define ZARN_CHECK_ARG(cond)                                                                                           \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            ZARN_ARG_FAIL(#cond);                                                                                      \
            return -1;                                                                                                 \
        }                                                                                                              \
    } while (0)

extern "C" int ZARNLIBCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf,
                                           int buflen)
{
    ZARN_CHECK_ARG(((void *)0) != path);
    ZARN_CHECK_ARG(((void *)0) != section);
    ZARN_CHECK_ARG(((void *)0) != key);
    ZARN_CHECK_ARG(((void *)0) != buf);
    ZARN_CHECK_ARG(0 < buflen);
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    if (!hash) return -1;
    if (ZARNLIBCFileGetSection(path, section, hash.address()) <= 0) {
        ZARN_ERR(ZARN_E_SECTION_NOT_FOUND);
        return -1;
    }
    const char *value = ZARNLIBCSzHashGetValue(hash.get(), key);
    if (!value) {
        ZARN_ERR(ZARN_E_KEY_NOT_FOUND);
        return -1;
    }
    std::snprintf(buf, static_cast<size_t>(buflen), "%s", value);
    return 0;
}
