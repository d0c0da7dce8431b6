/*
 * Reads the chip's disk list; a len under 512 gives 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxDiskPathGet(EboxHandle *h, char *buf, int len)
{
    if (!h || !buf || len < 512) return 0;
    return EboxInfoKeyGet("zarn_device_list", h->info_path, buf, len);
}
