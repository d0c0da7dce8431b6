#include <strings.h>
#include <syslog.h>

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
        const char *file = ZARNLIBCErrorFileGet();
        syslog(LOG_DEBUG, "%s:%d ZARNLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", ZARN_SRC, __LINE__, path,
               ZARNLIBCErrorCodeGet(), file ? file : "", ZARNLIBCErrorLineGet());
        return 0;
    }
    if (rc == 0) return dflt;
    return ::strcasecmp(value, expected) == 0 ? 1 : 0;
}
