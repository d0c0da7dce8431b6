// The firmware flash image staged on the boot partition, and its rollback.
#ifndef ZARN_UPDATER_BIOS_H
#define ZARN_UPDATER_BIOS_H

// 1 staged; 0 up to date; -1 failure before the copy; the raw wait status
// of a failed copy (positive). Anything but 0 and 1 is a failure.
int UPDTBiosUpgrade(void);
// The same; it only forwards.
int UPDTBiosUpgradeWrapper(void);
// Whether a result of UPDTBiosUpgrade is a failure of the step.
inline bool UPDTBiosFailed(int result) { return result != 0 && result != 1; }
// 1 done, 0 failed.
int UPDTBiosRollBack(void);

#endif
