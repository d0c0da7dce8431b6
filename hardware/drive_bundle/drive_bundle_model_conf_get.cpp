#include "drive_bundle/drive_bundle_internal.h"

extern "C" int DriveBundleModelConfGet(const char *device, DriveBundleModelConf **conf)
{
    if (!device || !conf || *conf) {
        ZARN_LOG("Invalid input arguments");
        return -1;
    }
    // A 0x2000 after the lookup can then only be the lookup's own.
    ZARN_ERR(ZARN_E_SUCCESS);
    zarn::UniqueJson entry(DriveAttributeDbEntryGet(device));
    if (!entry) {
        if (ZARNLIBCErrorCodeGet() == ZARN_E_KEY_NOT_FOUND) return 2;
        ZARN_LOG("Failed to load attribute DB of disk %s", device);
        return -1;
    }
    return zarn::drive_bundle::ModelConfFromEntry(entry.get(), conf);
}
