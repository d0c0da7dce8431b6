/*
 * Fills the operation table of a single chip from its host's info file. The device id picks the
 * family and with it the set of functions, the EMID tells a first chip from a later one, and the
 * model's group switches optional slots on. Slots that do not apply stay null, so callers test a
 * slot before they call it.
 */
#include <cstdio>
#include <cstring>

#include "ebox/ebox_internal.h"

namespace {

using zarn::ebox::FanCheck;
using zarn::ebox::GroupInfo;

// Slots every chip that belongs to a unit carries, first or later.
void FillShared(EboxHandle *h)
{
    // These read ids, disks and the device list, and take or give back the host's semaphore. Both
    // families use the same functions, the 3xxx ones for Wait and Signal included.
    h->VendorIdGet = EboxVendorIdGet;
    h->DeviceIdGet = EboxDeviceIdGet;
    h->DiskPathGet = EboxDiskPathGet;
    h->ErrorProcessGet = EboxHostInfoErrorProcessGet;
    h->HasDeviceList = EboxHasDeviceList;
    h->MaxDiskGet = EboxMaxDiskGet;
    h->Wait = Ebox3xxxWait;
    h->Signal = Ebox3xxxSignal;
}

void Fill3xxx(EboxHandle *h, const GroupInfo *g, bool first)
{
    FillShared(h);
    h->PinMaskGet = Ebox3xxxPinMaskGet;
    h->ReadGpio = Ebox3xxxReadGpio;
    h->WriteGpio = Ebox3xxxWriteGpio;
    h->IsPowerOn = Ebox3xxxIsPowerOn;
    h->UniqueGet = Ebox3xxxUniqueGet;
    h->LedDiskStatusControl = Ebox3xxxLedDiskStatusControl;
    h->LedDiskStatusAllControl = Ebox3xxxLedDiskStatusAllControl;
    // A later chip ends here: its fan, power control and ready LED slots stay null, as those
    // belong to the first chip.
    if (!first) return;
    // An unknown model has no group and gets the plain fan check.
    h->WhichFanErr = g && g->fan_check == FanCheck::Sampled ? Ebox3xxxWhichFanErr : Ebox3xxxWhichFanErrPlain;
    h->FanspeedGet = Ebox3xxxFanspeedGet;
    h->PowerControl = Ebox3xxxPowerControl;
    h->LedRaidReadyControl = Ebox3xxxLedRaidReadyControl;
    h->FanControl = Ebox3xxxFanControl;
    h->FanCountGet = EboxFanCountGet;
    if (g && g->redundant_power) {
        h->RedundantPowerStatGet = Ebox3xxxRedundantPowerStatGet;
        h->PsuBuzzerMute = Ebox3xxxPsuBuzzerMute;
    }
    // On this family the power button functions depend on the group; Fill9705 sets its own for
    // every first chip.
    if (g && g->power_button) {
        h->PowerBtnDisableSet = Ebox3826PowerBtnDisableSet;
        h->IsPowerBtnDisabled = Ebox3826IsPowerBtnDisabled;
        h->SwitchModeGet = Ebox3826SwitchModeGet;
    }
}

void Fill9705(EboxHandle *h, const GroupInfo *g, bool first)
{
    FillShared(h);
    h->PinMaskGet = Ebox9705PinMaskGet;
    h->ReadGpio = Ebox9705ReadGpio;
    h->WriteGpio = Ebox9705WriteGpio;
    h->IsPowerOn = Ebox9705IsPowerOn;
    h->UniqueGet = Ebox9705UniqueGet;
    h->LedDiskStatusControl = Ebox9705LedDiskStatusControl;
    h->LedDiskStatusAllControl = Ebox9705LedDiskStatusAllControl;
    h->LedDiskLight = Ebox9705LedDiskLight;
    // As in Fill3xxx, a later chip gets nothing below this line.
    if (!first) return;
    h->WhichFanErr = Ebox9705WhichFanErr;
    h->FanspeedGet = Ebox9705FanspeedGet;
    h->PowerControl = Ebox9705PowerControl;
    h->LedRaidReadyControl = Ebox9705LedRaidReadyControl;
    h->FanControl = Ebox9705FanControl;
    h->FanCountGet = EboxFanCountGet;
    h->PowerBtnDisableSet = Ebox9705PowerBtnDisableSet;
    h->IsPowerBtnDisabled = Ebox9705IsPowerBtnDisabled;
    h->SwitchModeGet = Ebox9705SwitchModeGet;
    h->DeepSleepLedCtl = Ebox9705DeepSleepLedCtl;
    // Only the redundant power slots depend on the group in this family.
    if (g && g->redundant_power) {
        h->RedundantPowerStatGet = Ebox9705RedundantPowerStatGet;
        h->PsuBuzzerMute = Ebox9705PsuBuzzerMute;
    }
}

} // namespace

extern "C" int EboxHandleGet(const char *host_dir, EboxHandle *h, unsigned int host)
{
    if (!host_dir || !h) return 0;
    // Tested before the handle is cleared, so a host without a unit leaves *h untouched. Later
    // failures leave it zeroed.
    if (!EboxHostHasUnit(host_dir)) return 0;
    // The fill functions set only the slots that apply and rely on the rest being null. A chip
    // chain already in the handle would be lost here, not freed.
    std::memset(h, 0, sizeof *h);
    char info[ZARN_EBOX_PATH_MAX];
    std::snprintf(info, sizeof info, "%s%s", host_dir, ZARN_EBOX_INFO_FILE);
    char deviceid[32] = {}, emid[32] = {}, unique[32] = {};
    // All three keys are required, even though an unknown Unique is accepted further down.
    if (!EboxInfoKeyGet("deviceid", info, deviceid, sizeof deviceid) || !EboxInfoKeyGet("EMID", info, emid, sizeof emid) ||
        !EboxInfoKeyGet("Unique", info, unique, sizeof unique))
        return 0;
    const zarn::ebox::Family family = zarn::ebox::FamilyOf(deviceid);
    if (family == zarn::ebox::Family::None) return 0;
    const bool first = std::strcmp(emid, "0") == 0;
    const zarn::ebox::Model *model = zarn::ebox::ModelById(unique, family);
    // The group stays null for a model that is not known. A first chip then still gets its
    // family's basic operations, while a later chip gets none.
    const GroupInfo *group = model ? zarn::ebox::InfoOf(model->group) : nullptr;
    // A later chip of a model that has none stays without operations.
    if (first || (group && group->later_chips)) {
        // Family::None has already returned, so whatever is not F3xxx is filled as 9705.
        if (family == zarn::ebox::Family::F3xxx)
            Fill3xxx(h, group, first);
        else
            Fill9705(h, group, first);
    }
    // Path and host number are set even for a chip without operations, and the result is still 1.
    // EboxHostInfoLoad then rejects such a chip because its VendorIdGet is null.
    zarn::ebox::SetHostMembers(h, host_dir, host);
    return 1;
}
