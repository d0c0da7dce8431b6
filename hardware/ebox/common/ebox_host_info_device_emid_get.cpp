/*
 * Copies the chip's EMID into a buffer of at least 32 bytes and logs a failed read.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxHostInfoDeviceEmidGet(EboxHandle *h, char *buf, int len)
{
    if (!h || !buf || len < 32) return 0;
    if (EboxInfoKeyGet("EMID", h->info_path, buf, len)) return 1;
    ZARN_LOG("Failed to get EMID of host %u", h->host);
    return 0;
}
