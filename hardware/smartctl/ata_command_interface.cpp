/*
 * Sends one ATA command to an open disk through HDIO_DRIVE_CMD. AtaRegsFor supplies the register
 * values, and the driver's reply overwrites the request in the same buffer, from which the data
 * sector or the power mode is copied to the caller.
 */
#include <linux/hdreg.h>

#include <cerrno>
#include <cstring>

#include "smartctl/smart_internal.h"

extern "C" int ata_command_interface(int fd, int command, unsigned char *buf)
{
    using namespace zarn::smart;
    if (command == SMART_CMD_CHECK_INTERFACE) {
        // A null argument carries no command, so this only probes for the ioctl; EINVAL still
        // counts as support.
        if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, HDIO_DRIVE_CMD, nullptr) == 0 || errno == EINVAL) return 0;
        ZARN_ERR(ZARN_E_ATA);
        return -1;
    }
    AtaRegs r;
    if (command == SMART_CMD_IDLE || !AtaRegsFor(command, &r)) return -1;
    if (!buf) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (command == SMART_CMD_IDENTIFY || command == SMART_CMD_PIDENTIFY) {
        // A packet device answers the other IDENTIFY.
        unsigned char id[kSector] = {};
        // Byte 1 is the high byte of identify word 0, whose top bit marks a packet device. If this
        // query fails, the command from the table stands.
        if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, HDIO_GET_IDENTITY, id) == 0 && (id[1] & 0x80))
            r.command = command == SMART_CMD_IDENTIFY ? 0xA1 : 0xEC;
    }
    // Command, sector number, feature, sector count, then the data.
    unsigned char req[4 + kSector] = {r.command, r.lba_low, r.feature, r.count};
    if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, HDIO_DRIVE_CMD, req) != 0) {
        ZARN_ERR(ZARN_E_ATA);
        return -1;
    }
    // Non-data commands come back with the status register in front.
    if (!r.data_in && (req[0] & 0x01)) {
        ZARN_ERR(ZARN_E_ATA);
        return -1;
    }
    if (r.data_in) std::memcpy(buf, req + 4, kSector);
    else if (command == SMART_CMD_CHECK_POWER_MODE) buf[0] = req[2];
    return 0;
}
