// The firmware flash image staged on the boot partition, and its rollback.
#ifndef ZARN_UPDATER_BIOS_H
#define ZARN_UPDATER_BIOS_H

// 1 staged; 0 up to date; -1 failure before the copy; the raw wait status
// of a failed copy (positive).
int UPDTBiosUpgrade(void);
// 1 done, 0 failed.
int UPDTBiosRollBack(void);

#endif
