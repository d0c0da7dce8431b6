/*
 * Reads a disk's firmware revision and serial number as text. The interface chosen for the device
 * decides between two SCSI inquiries and one ATA identify sector. Both paths fill the caller's
 * buffers, after which the serial is trimmed, its spaces become underscores and, unless raw is
 * set, a masked character may be put back.
 */
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "smartctl/smart_internal.h"

namespace {

constexpr char kName[] = "DoSmartFirmAndSerialRead";

// Unit serial number page and INQUIRY revision of a SCSI disk.
bool ScsiRead(int fd, char *firm, int firm_len, char *serial, int serial_len)
{
    unsigned char page[zarn::smart::kSector] = {};
    if (sas_command_interface(fd, SMART_CMD_INQUIRY_SERIAL, page) != 0) return false;
    // The page length as the disk gives it, within what was asked.
    const int length = std::min<int>(page[3], 252 - 4);
    // The text starts after the four-byte page header, and the precision stops the copy because
    // the page text has no terminator of its own.
    std::snprintf(serial, static_cast<size_t>(serial_len), "%.*s", length, reinterpret_cast<char *>(page + 4));
    std::memset(page, 0, sizeof page);
    if (sas_command_interface(fd, SMART_CMD_INQUIRY, page) != 0) return false;
    // The revision is bytes 32 to 35, the last four of the 36 that the inquiry asks for; five
    // bytes hold them and the terminator.
    std::snprintf(firm, static_cast<size_t>(std::min(firm_len, 5)), "%.4s", reinterpret_cast<char *>(page + 32));
    return true;
}

bool AtaRead(SmartCommandFn fn, int fd, char *firm, int firm_len, char *serial, int serial_len)
{
    unsigned char id[zarn::smart::kSector] = {};
    // The second identify command is sent only when the first one fails.
    if (fn(fd, SMART_CMD_IDENTIFY, id) != 0 && fn(fd, SMART_CMD_PIDENTIFY, id) != 0) return false;
    // Byte 510 equal to 0xA5 marks a sector that carries a checksum, whose bytes then add up to
    // zero. Without the mark the sector is taken unchecked.
    if (id[510] == 0xA5 && AtaSectorChecksum(id) != 0) {
        ZARN_LOG_RAW(LOG_ERR, "Read identify failed\n");
        return false;
    }
    const auto *words = reinterpret_cast<const uint16_t *>(id);
    char text[65];
    // Words 10 to 19 hold the 20 serial characters, and words 23 to 26 the eight of the firmware.
    AtaIdentifyStringGet(text, words + 10, 20);
    std::snprintf(serial, static_cast<size_t>(serial_len), "%s", text);
    AtaIdentifyStringGet(text, words + 23, 8);
    std::snprintf(firm, static_cast<size_t>(firm_len), "%s", text);
    return true;
}

} // namespace

extern "C" int DoSmartFirmAndSerialRead(const char *device, char *firm, int firmLen, char *serial, int serialLen,
                                        int raw)
{
    zarn::disk::RootSection root;
    if (!device || !firm || !serial || firmLen < SMART_FIRMWARE_MIN || serialLen < SMART_SERIAL_MIN) {
        ZARN_LOG_FN_BARE(kName, " bad parameter");
        return -1;
    }
    zarn::UniqueFd fd(open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN_BARE(kName, " open device %s fail", device);
        return -1;
    }
    const SmartCommandFn fn = SmartCommandInterfaceGet(device);
    // The function pointer also serves as the type of the disk: this one value selects the SCSI
    // path.
    if (fn == sas_command_interface) {
        if (!ScsiRead(fd.get(), firm, firmLen, serial, serialLen)) {
            ZARN_LOG_FN_BARE(kName, " ScsiSmartFirmAndSerialRead fail");
            return -1;
        }
    } else if (!AtaRead(fn, fd.get(), firm, firmLen, serial, serialLen)) {
        ZARN_LOG_FN_BARE(kName, " AtaSmartFirmAndSerialRead fail");
        return -1;
    }

    ZARNLIBCStrTrimSpace(serial, nullptr);
    // Repeats while the replacement returns 1; the bound on i ends the loop in any case.
    for (int i = 0; i < serialLen && ZARNLIBCStrReplace(serial, " ", "_", nullptr, serialLen) == 1; ++i) {
    }
    // A masked serial of an own-brand hard disk gets its fourth character back.
    if (!raw && serial[0] && serial[1] && serial[2] && serial[3] == '0' && DiskIsMaskSerial(device) == 1 &&
        DiskIsSsd(device) == 0 && DiskIsOwnBrand(device) == 1)
        serial[3] = '1';

    // Called explicitly so that a failure to leave fails the whole read, although both texts are
    // already filled in.
    if (root.Leave() != 0) return -1;
    return 0;
}
