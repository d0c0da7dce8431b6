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

// The parameters carry the names the argument checks log.
extern "C" int ZARNLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                                           int cbValue)
{
    ZARN_CHECK_ARG(((void *)0) != szFile);
    ZARN_CHECK_ARG(((void *)0) != szSection);
    ZARN_CHECK_ARG(((void *)0) != szKey);
    ZARN_CHECK_ARG(((void *)0) != szValue);
    ZARN_CHECK_ARG(0 < cbValue);
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    if (!hash) return -1;
    if (ZARNLIBCFileGetSection(szFile, szSection, zarn::InOutParam(hash)) <= 0) {
        ZARN_ERR(ZARN_E_SECTION_NOT_FOUND);
        return -1;
    }
    const char *value = ZARNLIBCSzHashGetValue(hash.get(), szKey);
    if (!value) {
        ZARN_ERR(ZARN_E_KEY_NOT_FOUND);
        return -1;
    }
    // A longer value is cut to the buffer, which is not an error.
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", value);
    return 0;
}
