/*
 * Answers 1 when the board supports expansion units and the host's info file has a non-empty
 * device list; a key that cannot be read counts as no unit.
 */
#include <cstdio>

#include "ebox/ebox_internal.h"

extern "C" int EboxHostHasUnit(const char *host_dir)
{
    if (!host_dir) return 0;
    if (!EboxIsSupported()) return 0;
    char info[ZARN_EBOX_PATH_MAX];
    std::snprintf(info, sizeof info, "%s%s", host_dir, ZARN_EBOX_INFO_FILE);
    char list[512] = {};
    if (!EboxInfoKeyGet("zarn_device_list", info, list, sizeof list)) return 0;
    return list[0] ? 1 : 0;
}
