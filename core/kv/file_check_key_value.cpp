/*
 * Reads one key through ZARNLIBCFileGetKeyValue and compares its value with the expected text,
 * ignoring case, to give a yes or no answer.
 */
#include <strings.h>

#include "core_internal.h"

extern "C" int ZARNLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt)
{
    if (!path || !key || !expected) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    char value[512];
    int rc = ZARNLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (rc < 0) {
        ZARN_LOG_AT(LOG_DEBUG, "ZARNLIBCFileGetKeyValue(%s) failed " ZARN_ERR_FMT, path, ZARN_ERR_ARGS);
        return 0;
    }
    // dflt stands for a readable file without a value for the key; a file that cannot be opened,
    // or a value of 512 bytes or longer, has already given 0.
    if (rc == 0) return dflt;
    return ::strcasecmp(value, expected) == 0 ? 1 : 0;
}
