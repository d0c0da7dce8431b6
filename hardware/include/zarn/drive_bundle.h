/* Drive bundles: which of the appliance's disks are the maker's own bundle
 * drives and bundle SSDs, and the drive attribute database that tells. */
#ifndef ZARN_HW_DRIVE_BUNDLE_H
#define ZARN_HW_DRIVE_BUNDLE_H

#include <stdint.h>

#include "zarn/disk.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* The installed database and the copy that the first reader makes. */
#define ZARN_DRIVE_ATTR_DB "/var/lib/drive_attribute/drive_attribute.db"
#define ZARN_DRIVE_ATTR_DB_CACHE "/tmp/drive_attribute.db"

/* Bundle types of the enumeration. */
enum {
    DRIVE_BUNDLE_TYPE_SSD = 1,
    DRIVE_BUNDLE_TYPE_DRIVE = 3,
};

/* Kinds of a bundle model's SMART attribute rules. */
enum {
    BUNDLE_SMART_POWER_ON_HOUR = 0,
    BUNDLE_SMART_AVG_ERASE_COUNT = 1,
    BUNDLE_SMART_LATER_BAD_BLOCK_COUNT = 2,
};

typedef struct BundleSmartAttr {
    int32_t kind;
    int32_t id;
    int32_t shift;
    uint64_t mask;
    struct BundleSmartAttr *next;
} BundleSmartAttr;

/* A bundle model's configuration; freed with DriveBundleModelConfFree. */
typedef struct DriveBundleModelConf {
    int32_t reserve1;
    int32_t badBlockThreshold;
    BundleSmartAttr *rules; /* later bad-block count, power-on hours, average erase count */
} DriveBundleModelConf;

/* The bundle drives: their number in a new list (freed with
 * ZARNDiskInfoListFree), 0 for none, negative on failure. */
int ZARNDriveBundleDiskEnum(DiskInfoList **list);
int DriveBundleSsdEnum(DiskInfoList **list);
int DriveBundleDiskEnumByType(DiskInfoList **list, int type);
/* 1 bundle SSD, 0 not, -1 failure; the probe does not use the cache. */
int SsdBundleIsBundleSsd(const char *device);
int SsdBundleIsBundleSsdProbe(const char *device);
/* 0 bundle model (configuration handed out), 1 known but not a bundle, 2 not
 * in the database, -1 failure. *conf must be null. */
int DriveBundleModelConfGet(const char *device, DriveBundleModelConf **conf);
void DriveBundleModelConfFree(DriveBundleModelConf **conf);
/* One rule of the "bundle_smart_attrs" object: 0 or -1. */
int DriveBundleSmartAttrGet(struct json_object *attrs, const char *name, int kind, BundleSmartAttr **rule);
/* The model's object of the database with a reference for the caller, or
 * null with the error record set (0x2000: the model is not listed). */
struct json_object *DriveAttributeDbEntryGet(const char *device);

#ifdef __cplusplus
}
#endif

#endif
