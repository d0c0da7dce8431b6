/*
 * Reads vendorid from the info file into a buffer of any positive length.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxVendorIdGet(EboxHandle *h, char *buf, int len)
{
    if (!h || !buf || len <= 0) return 0;
    return EboxInfoKeyGet("vendorid", h->info_path, buf, len);
}
