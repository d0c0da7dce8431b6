// The pre-update check's disk part: the maker's bundle drives that the new
// system does not list as supported.
#include <string>

#include "updater_base.h"
#include "updater_precheck.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

std::string UPDTPreCheckDiskPart(const UPDTPreTexts &texts, const UPDTPatchInfo &archive)
{
    DiskInfoList *disks = nullptr;
    zarn::Cleanup free_disks = [&] { ZARNDiskInfoListFree(disks); };
    if (ZARNDriveBundleDiskEnum(&disks) < 0) {
        ZARN_LOG("Fail to enum Zarnova drive");
        return std::string();
    }
    for (const DiskInfoList *d = disks; d; d = d->next) {
        if (ZARNDiskCompatibilityGet(d->pDisk->szDevName, archive.buildnumber, 0, 1) != DISK_COMPAT_SUPPORT)
            return texts.Get("fwupgrade_upgrade_nxm_warning", UPDT_TEXT_ROOM_LONG) + "<br>";
    }
    return std::string();
}
