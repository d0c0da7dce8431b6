/*
 * Carries the numbered ATA commands through SCSI_IOCTL_SEND_COMMAND, with the registers packed
 * into a vendor block. The same buffer takes the request out and brings the sector or the power
 * mode back.
 */
#include <scsi/scsi_ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "smartctl/smart_internal.h"

namespace {
// Must leave room for a sector that starts at byte 6: 6 + 512 = 518 bytes.
constexpr uint32_t kLength = 540;
}

extern "C" int marvell_command_interface(int fd, int command, unsigned char *buf)
{
    using namespace zarn::smart;
    if (command < 0 || command > SMART_CMD_CHECK_INTERFACE) return -1;
    if (command == SMART_CMD_CHECK_INTERFACE) {
        // The probe sends no request block, so EINVAL for the null argument also counts as a
        // present interface.
        if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL) return 0;
        ZARN_LOG("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    AtaRegs r;
    // A buffer is required here even for commands that return no data.
    if (!AtaRegsFor(command, &r) || !buf) return -1;
    if (command == SMART_CMD_IDLE) r.count = buf[0];
    // Input and output lengths, then the vendor block with the ATA registers
    // at bytes 6 to 9; the sector comes back from byte 6 on.
    struct {
        uint32_t in_len;
        uint32_t out_len;
        unsigned char data[kLength];
    } req{};
    req.in_len = kLength;
    req.out_len = kLength;
    req.data[0] = 0x0C;
    req.data[4] = 6;
    req.data[6] = r.command;
    req.data[7] = r.lba_low;
    req.data[8] = r.feature;
    req.data[9] = r.count;
    if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, SCSI_IOCTL_SEND_COMMAND, &req) != 0) {
        ZARN_LOG("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    // Without a sector, the power mode is the single byte at the place where the sector would
    // begin.
    if (r.data_in) std::memcpy(buf, req.data + 6, kSector);
    else if (command == SMART_CMD_CHECK_POWER_MODE) buf[0] = req.data[6];
    return 0;
}
