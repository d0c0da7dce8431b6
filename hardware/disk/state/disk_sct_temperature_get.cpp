#include <sys/wait.h>

#include "disk_hex_dump_internal.h"
#include "disk/disk_internal.h"

extern "C" int DiskSctTemperatureGet(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!DiskSctCmdSupportGet(device)) return -1;
    // ATA PASS-THROUGH(16), PIO data-in: READ LOG EXT of log E0h (SCT status),
    // one sector.
    zarn::UniquePopen tool(ZARNLIBCPopen(ZARN_SG_RAW, "r", "-r", "512", device, "85", "08", "0e", "00", "00", "00",
                                         "01", "00", "e0", "00", "00", "00", "00", "00", "2f", "00",
                                         static_cast<char *>(nullptr)));
    if (!tool) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    const int temperature = DiskSctStatusDumpTemperature(tool.get());
    // The rest of the dump is not needed; the tool must still be waited for.
    char rest[256];
    while (ZARNLIBCProcFgets(rest, sizeof rest, tool.get())) {
    }
    const int status = tool.close();
    if (status != 0) return -1;
    return temperature;
}
