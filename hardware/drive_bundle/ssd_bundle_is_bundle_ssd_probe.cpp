/*
 * Establishes whether a disk is a bundle SSD by elimination: it must be an SSD, be reported as
 * compatible and have a bundle entry in the attribute database.
 */
#include "drive_bundle/drive_bundle_internal.h"

extern "C" int SsdBundleIsBundleSsdProbe(const char *device)
{
    if (!device) {
        ZARN_LOG("Invalide input parameters");
        return -1;
    }
    const int ssd = DiskIsSsd(zarn::disk::DevicePath(device).c_str());
    if (ssd < 0) {
        ZARN_LOG("Failed to check if %s is ssd", device);
        return -1;
    }
    if (ssd == 0) return 0;
    if (DiskCompatibilityGetRunning(device, 1) != DISK_COMPAT_SUPPORT) return 0;
    // Must start null, since DriveBundleModelConfGet refuses a pointer already in use.
    DriveBundleModelConf *conf = nullptr;
    const int rc = DriveBundleModelConfGet(device, &conf);
    DriveBundleModelConfFree(&conf);
    if (rc < 0) {
        ZARN_LOG("Failed to get model conf for %s", device);
        return -1;
    }
    // Both 1, not a bundle model, and 2, model not in the database, mean no.
    return rc == 0 ? 1 : 0;
}
