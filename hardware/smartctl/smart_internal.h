// Pieces shared by the command interfaces and the readers.
#ifndef ZARN_HW_SMART_INTERNAL_H
#define ZARN_HW_SMART_INTERNAL_H

#include <scsi/sg.h>

#include <cstdint>

#include "disk/disk_internal.h"

namespace zarn::smart {

inline constexpr int kSector = SMART_SECTOR_SIZE;
inline constexpr uint8_t kSmartCmd = 0xB0;
inline constexpr uint8_t kSmartLbaMid = 0x4F, kSmartLbaHigh = 0xC2;

// The ATA registers of one command of the numbered set.
struct AtaRegs {
    uint8_t command = kSmartCmd;
    uint8_t feature = 0;
    uint8_t count = 0;
    uint8_t lba_low = 0; // "sector number"
    bool data_in = false; // one 512-byte sector comes back
};

// The registers of the commands 0 to 8 and 26 (IDLE's count comes from the
// caller); false for a number without ATA registers.
bool AtaRegsFor(int command, AtaRegs *regs);

// One change of the effective user ("resuid") or group ("resgid") id of the
// root section (section: its name for the messages): false, logged, with
// errno EPERM, when it failed. Setting 0 logs the warning line.
bool RootSectionSet(const char *what, unsigned value, const char *section);

// The raw value of the first entry with the id in a values page, -1 when absent.
int AttrRawById(const unsigned char *values, int id);

// The sense key of fixed or descriptor sense data, -1 without sense.
inline int SenseKey(const uint8_t *sense, int len)
{
    if (!sense || len < 1) return -1;
    const uint8_t code = sense[0] & 0x7f;
    if ((code == 0x72 || code == 0x73) && len >= 2) return sense[1] & 0x0f;
    if ((code == 0x70 || code == 0x71) && len >= 3) return sense[2] & 0x0f;
    return -1;
}

// The transport reached the disk and back: no host error and no driver
// error beyond "sense data follows".
inline bool TransportOk(const sg_io_hdr_t &h)
{
    const unsigned driver = h.driver_status & 0x0f;
    return h.host_status == 0 && (driver == 0 || driver == 0x08);
}

} // namespace zarn::smart

#endif
