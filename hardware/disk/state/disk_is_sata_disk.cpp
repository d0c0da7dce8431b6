/*
 * Decides from the SCSI protocol whether a disk counts as SATA. SAT always does, plain ATA only
 * where the configuration reports no SAS support.
 */
#include "disk/disk_files_internal.h"

extern "C" int DiskIsSataDisk(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const int protocol = DiskScsiProtocolGet(device);
    if (protocol != DISK_PROTOCOL_ATA) return protocol == DISK_PROTOCOL_SAT ? 1 : 0;
    return ZARNLIBCConfSupportSas() ? 0 : 1;
}
