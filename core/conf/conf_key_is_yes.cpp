#include <strings.h>

#include "core_internal.h"

extern "C" int ZARNLIBCConfKeyIsYes(const char *key)
{
    if (!key) return 0;
    // Five bytes: anything longer than "yes " cannot be a yes.
    char value[5] = {};
    if (ZARNLIBCFileGetKeyValue("/etc.defaults/zarninfo.conf", key, value, sizeof(value), 0) <= 0) return 0;
    return ::strcasecmp(value, "yes") == 0 ? 1 : 0;
}
