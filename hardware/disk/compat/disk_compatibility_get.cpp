/*
 * Judges a disk against a given system version. It reads the disk's model and firmware, has
 * DiskCompatDbPathGet choose the database, loads that file and passes it to CompatVerdictFromDb. A
 * step that fails ends in DISK_COMPAT_UNKNOWN, which is also the fallback handed to ZARN_NO_THROW.
 */
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "disk/compat/disk_compat_internal.h"
#include "disk/disk_internal.h"
#include "zarn/no_throw.h"

namespace {

int Body(const char *device, int base, int nano, int force)
{
    if (!device) {
        ZARN_LOG("Invalid argument");
        return DISK_COMPAT_UNKNOWN;
    }
    const int own = DiskIsOwnBrand(device);
    // A nonzero force passes over this switch, so the database is consulted even where the feature
    // is not supported.
    if (!force && !ZARNLIBCConfSupportDiskCompatibility()) return DISK_COMPAT_NOT_APPLICABLE;

    char model[64] = {};
    if (DiskModelGet(device, model, sizeof model) != 0) {
        ZARN_LOG("Failed to get Disk Model name %s", device);
        return DISK_COMPAT_UNKNOWN;
    }
    // DiskModelGet only logs a blank model and still succeeds, so the blank case has to be refused
    // here, before it is matched against the database.
    if (ZARNLIBCStrTrimSpace(model, nullptr) <= 0) {
        ZARN_LOG("Failed to trim space %s", device);
        return DISK_COMPAT_UNKNOWN;
    }
    // The disk's commands go to its device node.
    const std::string dev_path = zarn::disk::DevicePath(device);
    char firmware[64] = {}, serial[64] = {};
    if (SmartFirmAndSerialRead(dev_path.c_str(), firmware, sizeof firmware, serial, sizeof serial) != 0) {
        ZARN_LOG("Failed to get firmware and SN of %s", device);
        return DISK_COMPAT_UNKNOWN;
    }
    char db[4096] = {};
    if (DiskCompatDbPathGet(device, db, 4095) != 0) {
        ZARN_LOG("Failed to get database path on %s", device);
        return DISK_COMPAT_UNKNOWN;
    }
    struct stat st;
    if (::stat(db, &st) != 0) {
        ZARN_LOG("Compatibility database %s is not exist", db);
        return DISK_COMPAT_UNKNOWN;
    }
    // root owns every node used in the lookup and must outlive it; the verdict is a plain number
    // and can be returned after root is released.
    zarn::UniqueJson root(json_object_from_file(db));
    if (!root || !json_object_is_type(root.get(), json_type_object)) {
        ZARN_LOG("Failed to load Compatibility database %s", db);
        return DISK_COMPAT_UNKNOWN;
    }
    char version[32];
    // The timeline lookup takes the version as text and parses it again: base 7 and nano 2 travel
    // as "7.2".
    std::snprintf(version, sizeof version, "%d.%d", base, nano);
    int verdict = zarn::disk::CompatVerdictFromDb(root.get(), db, model, firmware, version);
    // Only an answer of exactly 1 from DiskIsOwnBrand changes the verdict, and only the
    // unsupported one; the other verdicts are the same for any brand.
    if (verdict == DISK_COMPAT_NOT_SUPPORT && own == 1) verdict = DISK_COMPAT_NOT_SUPPORT_OWN;
    return verdict;
}

} // namespace

extern "C" int ZARNDiskCompatibilityGet(const char *device, int base, int nano, int force)
{
    return ZARN_NO_THROW(static_cast<int>(DISK_COMPAT_UNKNOWN), [&] { return Body(device, base, nano, force); });
}
