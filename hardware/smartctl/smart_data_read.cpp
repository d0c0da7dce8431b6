/*
 * Reads the SMART values of a device and, if wanted, its thresholds, over one open descriptor. A
 * null thresholds pointer skips the second part.
 */
#include <fcntl.h>

#include <cstring>

#include "smartctl/smart_internal.h"

extern "C" int SmartDataRead(const char *device, unsigned char *values, unsigned char *thresholds)
{
    static const char kName[] = "SmartDataRead";
    if (!device || !values) {
        ZARN_LOG_FN_BARE(kName, " Bad parameter");
        return -1;
    }
    zarn::UniqueFd fd(open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN_BARE(kName, " open device %s fail", device);
        return -1;
    }
    // A failed read is tried once more before giving up.
    if (SmartValuesRead(device, fd.get(), values) != 0 && SmartValuesRead(device, fd.get(), values) != 0) {
        ZARN_LOG_FN_BARE(kName, " read value %s fail", device);
        return -1;
    }
    if (thresholds) {
        const SmartCommandFn fn = SmartCommandInterfaceGet(device);
        unsigned char page[zarn::smart::kSector] = {};
        // The checksum is tested here for the thresholds only; no such test is made on the values
        // above.
        if (fn == sas_command_interface || fn(fd.get(), SMART_CMD_READ_THRESHOLDS, page) == -1 ||
            AtaSectorChecksum(page) != 0) {
            ZARN_LOG_FN_BARE(kName, " read threshhold %s fail", device);
            return -1;
        }
        // Copied only once verified, so a failure leaves thresholds untouched while values is
        // already filled.
        std::memcpy(thresholds, page, sizeof page);
    }
    return 0;
}
