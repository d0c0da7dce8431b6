/*
 * Picks the function that carries SMART commands to a device, from its container, protocol and
 * driver.
 */
#include "smartctl/smart_internal.h"

extern "C" SmartCommandFn SmartCommandInterfaceGet(const char *device)
{
    int container = 0;
    if (DiskContainerGet(device, &container) != 0) {
        ZARN_LOG("Failed to get container of %s, return ata_command_interface instead", device ? device : "");
        return ata_command_interface;
    }
    const int protocol = DiskScsiProtocolGet(device);
    // USB is tested before protocol 2, so a USB disk gets this interface whatever protocol it
    // reports.
    if (protocol == 1 || container == DISK_CONTAINER_USB) return sat_command_interface;
    if (protocol == 2) return sas_command_interface;
    if (DiskIsMvSocDriver(device) == 1) return marvell_command_interface;
    if (DiskIsMv1475Driver(device) == 1) return sat_command_interface;
    // Also the choice when no test above matches.
    return ata_command_interface;
}
