#include <scsi/sg.h>

#include <algorithm>
#include <cstring>

#include "smartctl/smart_internal.h"

namespace {

// The sector count the device returned, from the sense data that carries
// the registers back: the ATA Status Return descriptor of descriptor sense,
// or the information bytes of fixed sense. false when there is none.
bool ReturnedCount(const unsigned char *sense, int len, unsigned char *count)
{
    if (len < 1) return false;
    const unsigned char code = sense[0] & 0x7f;
    if (code == 0x70 || code == 0x71) {
        if (len < 7) return false;
        *count = sense[6];
        return true;
    }
    if (code != 0x72 && code != 0x73) return false;
    if (len < 8) return false;
    const int end = std::min(len, 8 + sense[7]);
    for (int at = 8; at + 1 < end; at += sense[at + 1] + 2) {
        if (sense[at] != 0x09) continue;
        if (sense[at + 1] < 0x0c || at + 5 >= end) return false;
        *count = sense[at + 5];
        return true;
    }
    return false;
}

} // namespace

extern "C" int sat_command_interface(int fd, int command, unsigned char *buf)
{
    using namespace zarn::smart;
    if (command == SMART_CMD_CHECK_INTERFACE) return 0;
    AtaRegs r;
    if (command == SMART_CMD_IDLE || !AtaRegsFor(command, &r)) {
        ZARN_LOG("unknown command:%d \n", command);
        return -1;
    }
    if (!buf) return -1;
    const bool power = command == SMART_CMD_CHECK_POWER_MODE;
    // ATA PASS-THROUGH(16): PIO data-in with the length in the sector
    // count, or non-data; CHECK POWER MODE asks for the registers back.
    unsigned char cdb[16] = {0x85};
    cdb[1] = r.data_in ? 0x08 : 0x06;
    cdb[2] = r.data_in ? 0x0E : power ? 0x2C : 0x0C;
    cdb[4] = r.feature;
    cdb[6] = r.count;
    cdb[8] = r.lba_low;
    if (r.command == kSmartCmd) {
        cdb[10] = kSmartLbaMid;
        cdb[12] = kSmartLbaHigh;
    }
    cdb[14] = r.command;

    unsigned char data[kSector] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = r.data_in ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    h.cmd_len = sizeof cdb;
    h.cmdp = cdb;
    h.mx_sb_len = sizeof sense;
    h.sbp = sense;
    h.dxfer_len = r.data_in ? sizeof data : 0;
    h.dxferp = r.data_in ? data : nullptr;
    h.timeout = 20000;
    if (zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, SG_IO, &h) != 0) {
        ZARN_LOG("sat ioctl HDIO_DRIVE_CMD error \n");
        return -1;
    }
    if (!TransportOk(h)) return -1;
    if (power) {
        // The requested check condition carries the registers; a refusal
        // (a sense key other than no sense or recovered error) fails.
        if (h.status != 0) {
            const int key = SenseKey(sense, h.sb_len_wr);
            if (h.status != 0x02 || (key != 0 && key != 1)) return -1;
        }
        unsigned char count = 0;
        const int written = std::min<int>(h.sb_len_wr, sizeof sense);
        if (ReturnedCount(sense, written, &count)) buf[0] = count;
        return 0;
    }
    if (h.status != 0) return -1;
    if (r.data_in) std::memcpy(buf, data, kSector);
    return 0;
}
