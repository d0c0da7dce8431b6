/*
 * Runs the numbered SCSI commands through SG_IO. Build turns a command number into a command
 * block, a direction and a byte count, and the entry point then moves the data through a local
 * sector buffer. The caller's buffer is filled only after the ioctl, the transport and the disk's
 * status have been checked in that order. A test of readiness is the exception, since there the
 * status itself is the result.
 */
#include <scsi/sg.h>

#include <algorithm>
#include <cstring>

#include "smartctl/smart_internal.h"

namespace {

struct ScsiCommand {
    unsigned char cdb[10];
    int direction; // SG_DXFER_*
    int asked;     // bytes the caller gets (data in) or sends (data out)
};

// Returns false for a number that has no command block. Clearing the block first leaves asked at 0
// for the commands without data.
bool Build(int command, const unsigned char *buf, ScsiCommand *c)
{
    std::memset(c, 0, sizeof *c);
    c->direction = SG_DXFER_FROM_DEV;
    auto log_sense = [&](unsigned char page, int len) {
        c->cdb[0] = 0x4D;
        c->cdb[2] = static_cast<unsigned char>(0x40 | page); // cumulative values
        // The length goes high byte first: 404 is 0x0194, stored as 0x01 and 0x94.
        c->cdb[7] = static_cast<unsigned char>(len >> 8);
        c->cdb[8] = static_cast<unsigned char>(len);
        c->asked = len;
    };
    // This form has one byte for the length, so len must not exceed 255.
    auto six = [&](unsigned char op, unsigned char b1, unsigned char b2, int len) {
        c->cdb[0] = op;
        c->cdb[1] = b1;
        c->cdb[2] = b2;
        c->cdb[4] = static_cast<unsigned char>(len);
        c->asked = len;
    };
    switch (command) {
    case SMART_CMD_INQUIRY: six(0x12, 0, 0, 36); return true;
    case SMART_CMD_INQUIRY_SERIAL: six(0x12, 0x01, 0x80, 252); return true;
    case SMART_CMD_LOG_READ_ERRORS: log_sense(0x03, 64); return true;
    case SMART_CMD_LOG_WRITE_ERRORS: log_sense(0x02, 56); return true;
    case SMART_CMD_LOG_VERIFY_ERRORS: log_sense(0x05, 64); return true;
    case SMART_CMD_LOG_TEMPERATURE: log_sense(0x0D, 16); return true;
    case SMART_CMD_LOG_BACKGROUND_SCAN: log_sense(0x15, 20); return true;
    case SMART_CMD_LOG_SELFTEST: log_sense(0x10, 404); return true;
    // The only command that sends data: 24 bytes go out from the caller's buffer.
    case SMART_CMD_MODE_SELECT: six(0x15, 0x11, 0, 24); c->direction = SG_DXFER_TO_DEV; return true;
    case SMART_CMD_MODE_SENSE_IEC: six(0x1A, 0, 0x1C, 64); return true;
    // In this command 0x40 asks for the changeable values, unlike in log_sense, where it asks for
    // cumulative ones.
    case SMART_CMD_MODE_SENSE_IEC_CHANGE: six(0x1A, 0, 0x40 | 0x1C, 64); return true;
    case SMART_CMD_MODE_SENSE_CONTROL: six(0x1A, 0, 0x0A, 64); return true;
    case SMART_CMD_REQUEST_SENSE: six(0x03, 0, 0, 18); return true;
    case SMART_CMD_START_STOP:
        six(0x1B, 0x01, 0, 0);
        // Bit 0 of the caller's first byte selects start (1) or stop (0); a null buffer means
        // stop.
        c->cdb[4] = buf ? (buf[0] & 1) : 0;
        c->direction = SG_DXFER_NONE;
        return true;
    case SMART_CMD_SYNC_CACHE: c->cdb[0] = 0x35; c->direction = SG_DXFER_NONE; return true;
    case SMART_CMD_TEST_UNIT_READY: c->cdb[0] = 0x00; c->direction = SG_DXFER_NONE; return true;
    default: return false;
    }
}

} // namespace

extern "C" int sas_command_interface(int fd, int command, unsigned char *buf)
{
    using namespace zarn::smart;
    ScsiCommand c;
    if (command < SMART_CMD_INQUIRY || command > SMART_CMD_TEST_UNIT_READY || !Build(command, buf, &c)) {
        ZARN_LOG("sas_command_interface unknown command:%d", command);
        return -1;
    }
    // Only the commands without a data phase may come with a null buffer.
    if (!buf && c.direction != SG_DXFER_NONE) return -1;
    // If the command fails, this is the only byte of the caller's buffer that has changed.
    if (command == SMART_CMD_INQUIRY_SERIAL) buf[1] = 0;

    // INQUIRY reads what it asks; the pages read a whole sector.
    unsigned char data[kSector] = {};
    const bool inquiry = c.cdb[0] == 0x12;
    unsigned transfer = 0;
    // The command block still names the smaller length, so a short page leaves the rest of the
    // transfer as residual.
    if (c.direction == SG_DXFER_FROM_DEV) transfer = inquiry ? static_cast<unsigned>(c.asked) : sizeof data;
    if (c.direction == SG_DXFER_TO_DEV) {
        transfer = static_cast<unsigned>(c.asked);
        std::memcpy(data, buf, transfer);
    }
    unsigned char sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = c.direction;
    // Ten bytes go out even for the six-byte commands, whose remaining bytes are zero.
    h.cmd_len = sizeof c.cdb;
    h.cmdp = c.cdb;
    h.mx_sb_len = sizeof sense;
    h.sbp = sense;
    h.dxfer_len = transfer;
    h.dxferp = transfer ? data : nullptr;
    // In milliseconds, so thirty seconds.
    h.timeout = 30000;
    if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, SG_IO, &h) != 0) {
        ZARN_LOG("ioctl SG_IO failed. command:%d", command);
        return -1;
    }
    // A successful ioctl does not prove that the disk was reached; the host and driver status tell
    // that.
    if (!TransportOk(h)) return -1;
    if (command == SMART_CMD_TEST_UNIT_READY) {
        // Must come before the status check below: a disk that is not ready still returns 0 here,
        // with its status in buf[0].
        if (buf) buf[0] = h.status;
        return 0;
    }
    if (h.status != 0) return -1;
    if (c.direction == SG_DXFER_FROM_DEV) {
        // The caller gets what it asked for; what the disk did not send is zero.
        const int received = std::clamp(static_cast<int>(transfer) - h.resid, 0, static_cast<int>(transfer));
        // For the temperature page transfer is 512 and asked is 16. A residual of 500 gives 12
        // received bytes, which are copied, and the last 4 are zeroed.
        const int n = std::min(received, c.asked);
        std::memcpy(buf, data, static_cast<size_t>(n));
        std::memset(buf + n, 0, static_cast<size_t>(c.asked - n));
    }
    return 0;
}
