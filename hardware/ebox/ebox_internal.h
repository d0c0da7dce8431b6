// Private pieces of the expansion-unit handles: the model table, the GPIO
// file seam and the sleep, and the operations that the constructors put
// into the slots.
#ifndef ZARN_HW_EBOX_INTERNAL_H
#define ZARN_HW_EBOX_INTERNAL_H

#include <sys/sem.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "hw_internal.h"
#include "zarn/ebox.h"

namespace zarn::ebox {

enum class Family { None, F3xxx, F9705 };

enum class Group { None, G3A, G3B, G3C, G3D, G3E, G3F, G3G, G3H, G9A, G9B, G9C, G9D, G9E, G9F, G9G, G9H };

enum class FanCheck { Plain, Sampled, Chip9705 };

struct GroupInfo {
    Group group;
    Family family;
    int fans;
    int disks; // per chip
    bool later_chips;
    bool power_button; // power-button and switch-mode operations
    bool redundant_power; // redundant power and PSU buzzer
    FanCheck fan_check;
};

inline constexpr GroupInfo kGroups[] = {
    {Group::G3A, Family::F3xxx, 1, 4, false, false, false, FanCheck::Plain},
    {Group::G3B, Family::F3xxx, 1, 5, false, false, false, FanCheck::Plain},
    {Group::G3C, Family::F3xxx, 2, 5, false, true, false, FanCheck::Sampled},
    {Group::G3D, Family::F3xxx, 1, 2, false, true, false, FanCheck::Plain},
    {Group::G3E, Family::F3xxx, 3, 4, false, true, false, FanCheck::Sampled},
    {Group::G3F, Family::F3xxx, 4, 3, true, false, false, FanCheck::Sampled},
    {Group::G3G, Family::F3xxx, 4, 3, true, false, false, FanCheck::Sampled},
    {Group::G3H, Family::F3xxx, 4, 3, true, false, true, FanCheck::Sampled},
    {Group::G9A, Family::F9705, 3, 4, false, true, false, FanCheck::Chip9705},
    {Group::G9B, Family::F9705, 3, 4, false, true, false, FanCheck::Chip9705},
    {Group::G9C, Family::F9705, 2, 5, false, true, false, FanCheck::Chip9705},
    {Group::G9D, Family::F9705, 4, 3, true, true, false, FanCheck::Chip9705},
    {Group::G9E, Family::F9705, 4, 3, true, true, true, FanCheck::Chip9705},
    {Group::G9F, Family::F9705, 3, 3, true, true, false, FanCheck::Chip9705},
    {Group::G9G, Family::F9705, 3, 3, true, true, true, FanCheck::Chip9705},
    {Group::G9H, Family::F9705, 2, 3, true, true, false, FanCheck::Chip9705},
};

struct Model {
    const char *id;   // the "Unique" value
    const char *text; // its long model text, handed out by UniqueGet
    Group group;
};

inline constexpr Model kModels[] = {
    {"DX400", ZARN_EBOX_MODEL_PREFIX "DX400", Group::G3A},
    {"DX401", ZARN_EBOX_MODEL_PREFIX "DX401", Group::G3A},
    {"DX500", ZARN_EBOX_MODEL_PREFIX "DX500", Group::G3B},
    {"DX501", ZARN_EBOX_MODEL_PREFIX "DX501", Group::G3B},
    {"DX510", ZARN_EBOX_MODEL_PREFIX "DX510", Group::G3C},
    {"DX200", ZARN_EBOX_MODEL_PREFIX "DX200", Group::G3D},
    {"DX410", ZARN_EBOX_MODEL_PREFIX "DX410", Group::G3E},
    {"RX1200", ZARN_EBOX_MODEL_PREFIX "RX1200", Group::G3F},
    {"RX1210", ZARN_EBOX_MODEL_PREFIX "RX1210", Group::G3G},
    {"RX1220", ZARN_EBOX_MODEL_PREFIX "RX1220", Group::G3H},
    {"DX420", ZARN_EBOX_MODEL_PREFIX "DX420", Group::G9A},
    {"DX421", ZARN_EBOX_MODEL_PREFIX "DX421", Group::G9B},
    {"DX520", ZARN_EBOX_MODEL_PREFIX "DX520", Group::G9C},
    {"RX1230", ZARN_EBOX_MODEL_PREFIX "RX1230", Group::G9D},
    {"RX1240", ZARN_EBOX_MODEL_PREFIX "RX1240", Group::G9E},
    {"RX900", ZARN_EBOX_MODEL_PREFIX "RX900", Group::G9F},
    {"RX910", ZARN_EBOX_MODEL_PREFIX "RX910", Group::G9G},
    {"RX600", ZARN_EBOX_MODEL_PREFIX "RX600", Group::G9H},
    {"RX610", ZARN_EBOX_MODEL_PREFIX "RX610", Group::G9H},
    {"RX620", ZARN_EBOX_MODEL_PREFIX "RX620", Group::G9H},
};

inline const GroupInfo *InfoOf(Group g)
{
    for (const GroupInfo &i : kGroups)
        if (i.group == g) return &i;
    return nullptr;
}

// The family of a chip type: 3xxx is tested first.
inline Family FamilyOf(const char *deviceid)
{
    if (std::strstr(deviceid, "3726") || std::strstr(deviceid, "3826")) return Family::F3xxx;
    if (std::strstr(deviceid, "9705")) return Family::F9705;
    return Family::None;
}

// The model of a "Unique" value within one family, or null.
inline const Model *ModelById(const char *id, Family family)
{
    for (const Model &m : kModels)
        if (std::strcmp(m.id, id) == 0 && InfoOf(m.group)->family == family) return &m;
    return nullptr;
}

// The group whose long model text is text exactly (the family checks).
Group GroupOfText(const char *text);

inline bool In(Group g, std::initializer_list<Group> groups)
{
    for (Group x : groups)
        if (x == g) return true;
    return false;
}

// The GPIO file I/O in use (EboxGpioFileOpsSet replaces it).
const hw::EboxGpioFileOps &GpioFileOps();

// The pin's value from the chip's answer to a read command ("gpio", hex).
int GpioAnswerGet(EboxHandle *h, unsigned int *value);

// The error-handling state as the family operations ask it: -1 when the
// query failed, 1 in the state, 0 otherwise (also without the slot).
int ErrorState(EboxHandle *h);

// The group of the unit a handle's UniqueGet names, for the counts of fans
// and disks: null in the error-handling state or when it cannot be told.
const GroupInfo *CountGroup(EboxHandle *h);

// The start of a family operation: false with *answer set when the
// operation ends here, on a null handle or a failed error-handling query
// (fail), or in the error-handling state (in_error). The 9705 family records
// 0x0d00 for the handle and query_code (when not 0) for the query.
// The helpers with a place (at) record and log at their caller's file and
// line, as if the failure were its own.
bool Begin9705(EboxHandle *h, int fail, int in_error, int *answer, int query_code = ZARN_E_EXTERNAL,
               zarn::SrcLoc at = ZARN_HERE);

bool Begin3xxx(EboxHandle *h, int fail, int in_error, int *answer);

// One operation on the host's semaphore (Wait: -1, Signal: +1), undone by
// the kernel when the process ends; obtains the set first when needed.
int HostSemOp(EboxHandle *h, short op, zarn::SrcLoc at = ZARN_HERE);

// host, both paths and the semaphore of a handle built from host_dir.
void SetHostMembers(EboxHandle *h, const char *host_dir, unsigned int host, zarn::SrcLoc at = ZARN_HERE);

// v with bits a and b exchanged.
inline unsigned int SwapBits(unsigned int v, int a, int b)
{
    const unsigned int ba = (v >> a) & 1u, bb = (v >> b) & 1u;
    v &= ~((1u << a) | (1u << b));
    return v | (ba << b) | (bb << a);
}

// The data bits of a 9705 pin; whatever else the chip answers must not reach
// the selector and strobe bits of the next command.
inline constexpr unsigned int k9705DataMask = 0xff;

// The selector of a 9705 pin for a set operation, with the family's errors.
bool Selector9705(EboxHandle *h, int pin, unsigned int *sel, zarn::SrcLoc at = ZARN_HERE);

// The host's semaphore for one operation, given back when it ends.
class HostLock {
public:
    explicit HostLock(EboxHandle *h) : h_(h), held_(!h->Wait || h->Wait(h)) {}
    HostLock(const HostLock &) = delete;
    HostLock &operator=(const HostLock &) = delete;
    ~HostLock() { (void)Release(); }
    bool held() const { return held_; }
    // false when the semaphore could not be given back.
    bool Release()
    {
        if (!held_) return true;
        held_ = false;
        return !h_->Signal || h_->Signal(h_);
    }

private:
    EboxHandle *h_;
    bool held_;
};

// The 9705 read-modify-write of one pin under the host's semaphore: merge
// makes the value to write from the pin's data bits. 1 or 0, with 0x2a00 set
// at each failing step; a failed release is reported but keeps the answer.
template <typename Merge> int Rmw9705(EboxHandle *h, int pin, Merge merge, zarn::SrcLoc at = ZARN_HERE)
{
    HostLock lock(h);
    if (!lock.held()) {
        ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
        return 0;
    }
    int ok = 0;
    unsigned int cur = 0;
    if (!EboxGpioInfoGet(pin, h, &cur, 0)) {
        ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
    } else if (!merge(h, cur & k9705DataMask)) {
        ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
    } else {
        ok = 1;
    }
    if (!lock.Release()) ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
    return ok;
}

// Writes one whole value of a pin without the lock (the caller holds it).
inline bool Put(EboxHandle *h, unsigned int value) { return EboxGpioInfoSet(0, h, value, 0) == 1; }

// Position (from 1) of the sequence entry for the disk of first_path (its
// device path without "/dev/"): an entry equal to the name wins, else the
// first entry the name begins with; 0 when none does. An empty entry names
// no disk.
unsigned int UnitNumber(const SzList *seq, const char *first_path);

// Appends the comma-separated pieces of text (empty ones kept) to *list.
inline bool DeviceListAppend(SzList **list, const char *text) { return ZARNLIBCStrSep(text, ",", list) >= 0; }

} // namespace zarn::ebox

extern "C" {
// Writes one command to the host's "zarn_pm_gpio": 1 or 0.
int EboxGpioFileWrite(EboxHandle *h, unsigned int command);

// Operations every chip handle shares.
int EboxVendorIdGet(EboxHandle *h, char *buf, int len);
int EboxDeviceIdGet(EboxHandle *h, char *buf, int len);
int EboxDiskPathGet(EboxHandle *h, char *buf, int len);
int EboxHasDeviceList(EboxHandle *h);
int EboxMaxDiskGet(EboxHandle *h);
int EboxFanCountGet(EboxHandle *h);
int Ebox3xxxWait(EboxHandle *h);
int Ebox3xxxSignal(EboxHandle *h);

// The 9705 family.
int Ebox9705PinMaskGet(EboxHandle *h, int pin);
int Ebox9705ReadGpio(EboxHandle *h, int pin, unsigned int *value);
int Ebox9705WriteGpio(EboxHandle *h, unsigned int value);
const char *Ebox9705UniqueGet(EboxHandle *h);
int Ebox9705IsPowerOn(EboxHandle *h, int *value);
int Ebox9705WhichFanErr(EboxHandle *h, int *value);
int Ebox9705FanspeedGet(EboxHandle *h);
int Ebox9705FanControl(EboxHandle *h, int level);
int Ebox9705PowerControl(EboxHandle *h, int on);
int Ebox9705LedRaidReadyControl(EboxHandle *h, int mode);
int Ebox9705LedDiskStatusControl(EboxHandle *h, int state, int index);
int Ebox9705LedDiskStatusAllControl(EboxHandle *h, int state);
int Ebox9705PsuBuzzerMute(EboxHandle *h);
int Ebox9705IsPowerBtnDisabled(EboxHandle *h);
int Ebox9705PowerBtnDisableSet(EboxHandle *h, int disable);
int Ebox9705SwitchModeGet(EboxHandle *h);
int Ebox9705DeepSleepLedCtl(EboxHandle *h, int on);
int Ebox9705LedDiskLight(EboxHandle *h, int on);
int Ebox9705RedundantPowerStatGet(EboxHandle *h, int *mask);

// The 3xxx family and its 3826 variants.
int Ebox3xxxPinMaskGet(EboxHandle *h, int pin);
int Ebox3xxxReadGpio(EboxHandle *h, int pin, unsigned int *value);
int Ebox3xxxWriteGpio(EboxHandle *h, unsigned int value);
const char *Ebox3xxxUniqueGet(EboxHandle *h);
int Ebox3xxxIsPowerOn(EboxHandle *h, int *value);
int Ebox3xxxWhichFanErr(EboxHandle *h, int *value);
int Ebox3xxxWhichFanErrPlain(EboxHandle *h, int *value);
int Ebox3xxxFanspeedGet(EboxHandle *h);
int Ebox3xxxFanControl(EboxHandle *h, int level);
int Ebox3xxxPowerControl(EboxHandle *h, int on);
int Ebox3xxxLedRaidReadyControl(EboxHandle *h, int mode);
int Ebox3xxxLedDiskStatusControl(EboxHandle *h, int state, int index);
int Ebox3xxxLedDiskStatusAllControl(EboxHandle *h, int state);
int Ebox3xxxRedundantPowerStatGet(EboxHandle *h, int *mask);
int Ebox3xxxPsuBuzzerMute(EboxHandle *h);
int Ebox3826PowerBtnDisableSet(EboxHandle *h, int disable);
int Ebox3826IsPowerBtnDisabled(EboxHandle *h);
int Ebox3826SwitchModeGet(EboxHandle *h);

// The unit handle's operations.
int EboxUnitPinMaskGet(EboxHandle *h, int pin);
int EboxUnitReadGpio(EboxHandle *h, int pin, unsigned int *value);
int EboxUnitWriteGpio(EboxHandle *h, unsigned int value);
int EboxUnitIsPowerOn(EboxHandle *h, int *value);
int EboxUnitWhichFanErr(EboxHandle *h, int *value);
int EboxUnitFanspeedGet(EboxHandle *h);
const char *EboxUnitUniqueGet(EboxHandle *h);
int EboxUnitPowerControl(EboxHandle *h, int on);
int EboxUnitLedRaidReadyControl(EboxHandle *h, int mode);
int EboxUnitLedDiskStatusControl(EboxHandle *h, int state, int index);
int EboxUnitLedDiskStatusAllControl(EboxHandle *h, int state);
int EboxUnitFanControl(EboxHandle *h, int level);
int EboxUnitRedundantPowerStatGet(EboxHandle *h, int *mask);
int EboxUnitDiskPathGet(EboxHandle *h, char *buf, int len);
int EboxUnitErrorProcessGet(EboxHandle *h, int *flag);
int EboxUnitDiskCountGet(EboxHandle *h);
int EboxUnitFanCountGet(EboxHandle *h);
int EboxUnitWait(EboxHandle *h);
int EboxUnitSignal(EboxHandle *h);
int EboxUnitPsuBuzzerMute(EboxHandle *h);
int EboxUnitPowerBtnDisableSet(EboxHandle *h, int disable);
int EboxUnitIsPowerBtnDisabled(EboxHandle *h);
int EboxUnitIsSupportPowerBtnDisable(EboxHandle *h);
int EboxUnitSwitchModeGet(EboxHandle *h);
int EboxUnitDeepSleepLedCtl(EboxHandle *h, int on);
int EboxUnitLedDiskLight(EboxHandle *h, int on);
}

#endif
