/*
 * Copies the chip's Unique into a buffer of at least 32 bytes and logs a failed read.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxHostInfoDeviceUniqueGet(EboxHandle *h, char *buf, int len)
{
    if (!h || !buf || len < 32) return 0;
    if (EboxInfoKeyGet("Unique", h->info_path, buf, len)) return 1;
    ZARN_LOG("Failed to get Unique of host %u", h->host);
    return 0;
}
