// The firmware flash image staged on the boot partition, and its rollback.
#ifndef ZARN_UPDATER_BIOS_H
#define ZARN_UPDATER_BIOS_H

#define UPDT_BIOS_IMAGE "bios.ROM"
#define UPDT_BIOS_IMAGE_R2 "bios_r2.ROM"
// Written beside the image and renamed over it once complete.
#define UPDT_BIOS_IMAGE_TMP ".bios.ROM.tmp"
#define UPDT_RCPOWER_MARKER "/var/.updater_enable_rcpower"
#define UPDT_RCPOWER_CONF "/etc/zarninfo.conf"
#define UPDT_RCPOWER_KEY "enableRCPower"
#define UPDT_SYSTEM_VERSION "/etc.defaults/VERSION"

// 1 staged; 0 up to date; -1 failure before the copy; the raw wait status
// of a failed copy (positive).
int UPDTBiosUpgrade(void);
// 1 done, 0 failed.
int UPDTBiosRollBack(void);

#endif
