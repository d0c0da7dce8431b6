/*
 * Programs the automatic power-on schedule into the hardware, which takes its times in UTC. Each
 * local entry is shifted by the current offset, and its weekdays move along when the shift crosses
 * midnight. A disabled schedule is passed on unconverted. The external control is told of the new
 * state only after the schedule has been accepted.
 */
#include <sys/ioctl.h>

#include <ctime>

#include "hw_internal.h"

namespace {

constexpr uint8_t kAllDays = 0x7f;

// Offset to add to local time to get UTC, in seconds.
long UtcOffsetSeconds()
{
    time_t now = time(nullptr);
    struct tm *lt = localtime(&now); // sets the C library's timezone
    if (!lt) return 0;
    struct tm local = *lt;
    // Seconds west of UTC without daylight saving, so zones east of Greenwich are negative.
    long offset = timezone;
    if (local.tm_isdst > 0) {
        struct tm standard = local;
        standard.tm_isdst = 0;
        // The same clock time read as standard time lies later: with one hour of daylight saving
        // the difference is 3600, and -3600 becomes -7200.
        offset -= static_cast<long>(mktime(&standard) - now);
    }
    return offset;
}

// Moves every day of the mask by shift days (-1 the day before, +1 the day after).
uint8_t ShiftDays(uint8_t mask, int shift)
{
    // Brings the shift into 0 to 6, so -1 becomes 6, a rotation by one day backwards.
    shift = ((shift % 7) + 7) % 7;
    mask &= kAllDays;
    // Bits pushed out at one end return at the other: mask 0x01 moved by -1 gives 0x40.
    return static_cast<uint8_t>(((mask << shift) | (mask >> (7 - shift))) & kAllDays);
}

AutoPowerOnEntry ToUtc(AutoPowerOnEntry e, int off_hours, int off_minutes)
{
    int minute = e.minute + off_minutes;
    int hour = e.hour;
    // With an offset of -5:30, 06:10 gives minute -20, so the hour drops to 5 and the result is
    // 00:40.
    if (minute < 0) --hour;
    if (minute >= 60) ++hour;
    // The added 24 keeps the sum positive, and h / 24 - 1 is then the day shift: 01:30 at -2 hours
    // gives 23, hence 23:30 on the day before.
    int h = hour + off_hours + 24;
    AutoPowerOnEntry out{};
    out.minute = static_cast<uint8_t>((minute + 60) % 60);
    out.hour = static_cast<uint8_t>(h % 24);
    out.weekdays = ShiftDays(e.weekdays, h / 24 - 1);
    return out;
}

} // namespace

extern "C" int ZARNAutoPowerOnHwSet(const AutoPowerOnSchedule *schedule)
{
    if (!schedule || schedule->count < 0 || schedule->count > AUTO_POWERON_MAX_ENTRIES) {
        // The request holds 100 entries; a longer schedule would be cut silently.
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFd fd(ZARNBiosDeviceOpen());
    if (!fd) return -1;
    AutoPowerOnSchedule req{};
    if (!schedule->enabled) {
        req = *schedule;
        if (ioctl(fd.get(), ZARN_BIOS_IOC_AUTO_POWERON, &req) != 0) return -1;
    } else {
        req.count = schedule->count;
        req.enabled = schedule->enabled;
        long offset = UtcOffsetSeconds();
        int off_hours = static_cast<int>(offset / 3600);
        // Division truncates toward zero, so both parts carry the sign of the offset: -19800 gives
        // -5 and -30.
        int off_minutes = static_cast<int>((offset % 3600) / 60);
        for (int i = 0; i < schedule->count; ++i) req.entries[i] = ToUtc(schedule->entries[i], off_hours, off_minutes);
        if (ioctl(fd.get(), ZARN_BIOS_IOC_AUTO_POWERON, &req) != 0) return -1;
        // The schedule is already set here, so the results of this call and of the control below
        // do not change the return value.
        if (ioctl(fd.get(), ZARN_BIOS_IOC_BOARD_TYPE, nullptr) == 1) SuperioEupControl(0);
    }
    ZARNHwExternalControl(schedule->enabled ? ZARN_HW_CTL_AUTO_POWERON_ON : ZARN_HW_CTL_AUTO_POWERON_OFF, 0, nullptr,
                          ZARN_HW_CTL_TYPE_AUTO_POWERON);
    return 0;
}
