/*
 * Reads sata_host from the info file; len must be at least 32.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxSataHostGet(EboxHandle *h, char *buf, int len)
{
    if (!h || !buf || len < 32) return 0;
    return EboxInfoKeyGet("sata_host", h->info_path, buf, len);
}
