/*
 * Finds out SCT support by running an identify tool on the disk and parsing its dump. The tool
 * starts only when the configuration allows it, the disk is SATA and no configured action turns
 * SCT off.
 */
#include "disk_hex_dump_internal.h"
#include "disk/disk_internal.h"

extern "C" int DiskSctCmdSupportProbe(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    if (ZARNLIBCFileCheckKeyValue(ZARN_CONF_DEFAULTS, "support_sct_cmd", "yes", 0) != 1) return 0;
    if (!DiskIsSataDisk(device)) return 0;
    if (DiskSctOffActionGet(device)) return 0;
    zarn::UniquePopen tool(ZARNLIBCPopen(ZARN_SG_SAT_IDENTIFY, "r", device, static_cast<char *>(nullptr)));
    if (!tool) {
        ZARN_ERR(ZARN_E_OPEN);
        return 0;
    }
    const int supported = DiskIdentifyDumpSctSupport(tool.get());
    char rest[256];
    // The parser may stop before the end of the dump; reading the rest lets the tool finish
    // writing before it is closed.
    while (ZARNLIBCProcFgets(rest, sizeof rest, tool.get())) {
    }
    tool.close();
    return supported;
}
