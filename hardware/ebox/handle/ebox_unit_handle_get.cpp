/*
 * Fills the handle that stands for a whole unit and gives it an empty first chip. Most slots hold
 * EboxUnit functions, which work on the chips chained behind the handle:
 * EboxUnitLedDiskStatusControl, for one, walks the chain and takes each chip's disk count off the
 * index until it finds the disk's chip. The caller has to fill the new chip with EboxHandleGet.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebox/ebox_internal.h"

extern "C" int EboxUnitHandleGet(const char *host_dir, EboxHandle *h, unsigned int host)
{
    if (!host_dir || !h) return 0;
    // Clears the chip link as well, so a handle that already owns a chain must not be passed in.
    std::memset(h, 0, sizeof *h);
    char info[ZARN_EBOX_PATH_MAX];
    std::snprintf(info, sizeof info, "%s%s", host_dir, ZARN_EBOX_INFO_FILE);
    char deviceid[32] = {};
    if (!EboxInfoKeyGet("deviceid", info, deviceid, sizeof deviceid)) return 0;
    // The family only has to be known; unlike in EboxHandleGet, it does not change which functions
    // are set.
    if (zarn::ebox::FamilyOf(deviceid) == zarn::ebox::Family::None) return 0;
    h->PinMaskGet = EboxUnitPinMaskGet;
    h->ReadGpio = EboxUnitReadGpio;
    h->WriteGpio = EboxUnitWriteGpio;
    h->IsPowerOn = EboxUnitIsPowerOn;
    h->WhichFanErr = EboxUnitWhichFanErr;
    h->FanspeedGet = EboxUnitFanspeedGet;
    h->UniqueGet = EboxUnitUniqueGet;
    h->PowerControl = EboxUnitPowerControl;
    h->LedRaidReadyControl = EboxUnitLedRaidReadyControl;
    h->LedDiskStatusControl = EboxUnitLedDiskStatusControl;
    h->LedDiskStatusAllControl = EboxUnitLedDiskStatusAllControl;
    h->FanControl = EboxUnitFanControl;
    // The ids come from the same functions that a single chip uses.
    h->VendorIdGet = EboxVendorIdGet;
    h->DeviceIdGet = EboxDeviceIdGet;
    h->RedundantPowerStatGet = EboxUnitRedundantPowerStatGet;
    h->DiskPathGet = EboxUnitDiskPathGet;
    h->ErrorProcessGet = EboxUnitErrorProcessGet;
    h->HasDeviceList = EboxHasDeviceList;
    h->MaxDiskGet = EboxUnitDiskCountGet;
    h->FanCountGet = EboxUnitFanCountGet;
    h->Wait = EboxUnitWait;
    h->Signal = EboxUnitSignal;
    h->PsuBuzzerMute = EboxUnitPsuBuzzerMute;
    h->PowerBtnDisableSet = EboxUnitPowerBtnDisableSet;
    h->IsPowerBtnDisabled = EboxUnitIsPowerBtnDisabled;
    h->IsSupportPowerBtnDisable = EboxUnitIsSupportPowerBtnDisable;
    h->SwitchModeGet = EboxUnitSwitchModeGet;
    h->DeepSleepLedCtl = EboxUnitDeepSleepLedCtl;
    h->LedDiskLight = EboxUnitLedDiskLight;
    zarn::ebox::SetHostMembers(h, host_dir, host);
    // Zeroed, so the chip ends the chain and its slots are null until it is filled. It belongs to
    // the handle and goes with EboxChipChainFree.
    h->chip = static_cast<EboxHandle *>(std::calloc(1, sizeof(EboxHandle)));
    return h->chip ? 1 : 0;
}
