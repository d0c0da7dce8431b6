/*
 * Reads the error_handle key into flag: yes gives 1, no gives 0. Only the start of the value is
 * compared; other values are logged and fail.
 */
#include <cstring>

#include "ebox/ebox_internal.h"

extern "C" int EboxHostInfoErrorProcessGet(EboxHandle *h, int *flag)
{
    if (!h || !flag) return 0;
    *flag = 0;
    const char *key = "error_handle";
    char value[256] = {};
    if (!EboxInfoKeyGet(key, h->info_path, value, sizeof value)) return 0;
    if (std::strncmp(value, "no", 2) == 0) return 1;
    if (std::strncmp(value, "yes", 3) == 0) {
        *flag = 1;
        return 1;
    }
    ZARN_LOG("value of [%s] is [%s]. Not right", key, value);
    return 0;
}
