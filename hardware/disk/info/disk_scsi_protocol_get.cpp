/*
 * Chooses the protocol by platform alone; the device is only checked for null.
 */
#include "disk/disk_files_internal.h"

extern "C" int DiskScsiProtocolGet(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return DISK_PROTOCOL_ATA;
    }
    return ZARNLIBCConfIsVirtualPlatform() ? DISK_PROTOCOL_SCSI : DISK_PROTOCOL_ATA;
}
