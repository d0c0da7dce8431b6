/*
 * Takes a disk's temperature from the first source that has one: a debug value, the SCT status,
 * then the log page for SCSI disks or the SMART attributes for others. DiskTemperatureGet rules
 * out disks that are not running or are being erased before Reading tries any of these. A result
 * of -1 means no temperature.
 */
#include <fcntl.h>

#include <cstring>

#include "disk/disk_files_internal.h"

namespace {

// LOG SENSE of the temperature page through the SCSI interface.
int ScsiTemperature(const char *device)
{
    zarn::UniqueFd fd(open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG("open %s failed.", device);
        return -1;
    }
    unsigned char page[SMART_SECTOR_SIZE] = {};
    if (sas_command_interface(fd.get(), SMART_CMD_LOG_TEMPERATURE, page) != 0) {
        ZARN_LOG("sas_command_interface get temp failed.");
        return -1;
    }
    const int temperature = page[9];
    // The low six bits of byte 0 are the page code, 0x0d for temperature. A reading of 0 counts
    // only under that code: a buffer left all zero has code 0 and gives -1 instead of 0 degrees.
    const int code = page[0] & 0x3f;
    if (temperature == 0 && code != 0x0d) {
        ZARN_LOG("Invaild SMART log page: %x", code);
        return -1;
    }
    return temperature;
}

int SmartTemperature(const char *device)
{
    unsigned char values[SMART_SECTOR_SIZE] = {};
    if (SmartDataRead(device, values, nullptr) != 0) {
        ZARN_LOG("read value %s fail", device);
        return -1;
    }
    const int t = SmartTemperatureAttrGet(values);
    // The airflow attribute is asked only when the main temperature attribute gives -1.
    return t != -1 ? t : SmartAirflowTemperatureAttrGet(values);
}

int Reading(const char *device)
{
    int temperature = 0;
    if (DiskStatusDebugTempGet(device, &temperature) == 1) return temperature;
    temperature = DiskSctTemperatureGet(device);
    if (temperature != -1) return temperature;
    if (DiskScsiProtocolGet(device) == DISK_PROTOCOL_SCSI) return ScsiTemperature(device);
    return SmartTemperature(device);
}

} // namespace

extern "C" int DiskTemperatureGet(const char *device)
{
    if (!device) return -1;
    // A sleeping or erasing disk is not woken for a temperature.
    if (!DiskIsRunning(device) || DiskIsSecureErasing(device)) return -1;
    const int temperature = Reading(device);
    if (temperature == -1) return -1;
    // Readings above 200 are reported as 0: 200 passes unchanged, 201 becomes 0.
    return temperature > 200 ? 0 : temperature;
}
