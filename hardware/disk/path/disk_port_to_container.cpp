/*
 * Translates a port type to its container bit. USB, SD_OTHER and MMC share one bit, so the mapping
 * can't be reversed.
 */
#include "disk/disk_internal.h"

extern "C" int DiskPortToContainer(int portType, int *container)
{
    int bit = 0;
    switch (portType) {
    case DISK_PORT_INTERNAL: bit = DISK_CONTAINER_INTERNAL; break;
    case DISK_PORT_ESATA: bit = DISK_CONTAINER_ESATA; break;
    case DISK_PORT_EUNIT: bit = DISK_CONTAINER_EUNIT; break;
    case DISK_PORT_USB:
    case DISK_PORT_SD_OTHER:
    case DISK_PORT_MMC: bit = DISK_CONTAINER_USB; break;
    case DISK_PORT_CACHE: bit = DISK_CONTAINER_CACHE; break;
    case DISK_PORT_SYSD: bit = DISK_CONTAINER_SYSD; break;
    default:
        ZARN_LOG_AT(LOG_DEBUG, "Unknown diskType");
        return -1;
    }
    // A null container just tests whether the type is known; on failure it isn't written.
    if (container) *container = bit;
    return 0;
}
