/*
 * Compares the disk's vendor with the own-brand one; null gives -1.
 */
#include "disk/disk_internal.h"

extern "C" int DiskIsOwnBrand(const char *disk)
{
    if (!disk) {
        ZARN_LOG("Invalide input parameters");
        return -1;
    }
    return DiskVendorMatches(disk, ZARN_OWN_BRAND_VENDOR);
}
