// The disk layer's files in /tmp that anyone may plant: the erase list, the
// enumeration cache, the status-debug overrides and the copy of the drive
// attribute database are believed only as root's own regular files, and
// nothing planted there blocks a reader.
#include <string>

#include "system/disk_compat_box.h"
#include "system/disk_layer_box.h"
#include "system/disk_planted.h"
#include "zarn/disk_owners.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace zarn::test {
namespace {

class DiskPlantedFiles : public DiskLayerTest {
protected:
    void SetUp() override
    {
        DiskLayerTest::SetUp();
        Ports();
        Info("support_disk_status_debug=\"yes\"\n");
        Sata("sda", 0, {.model = "WDC WD40EFRX-68N32N0"});
        Sata("sdb", 1, {.model = "ST4000VN008-2DR166"});
        EventDaemonProgram();
    }

    struct Disks : FixtureDisks {
        Disks()
        {
            for (const char *node : {"/dev/sda", "/dev/sdb"}) {
                FixtureDisk &d = Add(node);
                d.identify = IdentifyPage({});
            }
        }
    };

    // The names of the internal disks the cache reader gives, while the
    // hardware-event daemon runs.
    static std::string CachedInternalDisks()
    {
        EventDaemon daemon;
        Disks disks;
        int mask = DISK_CONTAINER_INTERNAL;
        DiskEnumFilter filter{&mask};
        UniqueDiskInfoList list;
        const int n = DiskEnumCacheRead(&filter, zarn::OutParam(list));
        std::string names = std::to_string(n) + ":";
        for (const DiskInfoList *l = list.get(); l; l = l->next) names += std::string(l->pDisk->szDevName) + " ";
        return names;
    }
};

TEST_F(DiskPlantedFiles, ReadersIgnoreWhatOthersPlant)
{
    // A cache that names both disks, made while sdb was there; then sdb goes.
    InAppliance(box, [] {
        Disks disks;
        ASSERT_EQ(DiskEnumCacheWrite(nullptr), 0);
    });
    const std::string cache = box.ReadFile(ZARN_DISK_ENUM_CACHE);
    box.Remove(ZARN_DISK_ENUM_CACHE);
    Must(box.Sh("rm /sys/block/sdb"), "sdb goes");

    const planted::Reader readers[] = {
        {ZARN_DISK_ERASING_PIDS, "/dev/sda=1\n", [] { return std::to_string(DiskIsSecureErasing("/dev/sda")); }},
        {ZARN_DISK_ENUM_CACHE, cache, [] { return CachedInternalDisks(); }},
        {ZARN_DISK_STATUS_DEBUG, "[WD-WCC4E1234567]\ntemp=35\n",
         [] {
             Disks disks;
             int v = -1;
             const int r = DiskStatusDebugTempGet("/dev/sda", &v);
             return std::to_string(r) + " " + std::to_string(v);
         }},
    };
    for (const planted::Reader &r : readers) planted::ExpectEveryHazardIgnored(box, r);
}

// The copy in /tmp counts only as root's own regular file; whatever else
// stands there is replaced by a fresh copy of the installed database.
TEST_F(DiskCompat, PlantedAttributeCacheIsNotBelieved)
{
    const planted::Reader reader{ZARN_DRIVE_ATTR_DB_CACHE, "{}", [] {
                                     DriveBundleModelConf *conf = nullptr;
                                     const int r = DriveBundleModelConfGet("sda", &conf);
                                     DriveBundleModelConfFree(&conf);
                                     return std::to_string(r);
                                 }};
    planted::ExpectEveryHazardIgnored(box, reader);
}

} // namespace
} // namespace zarn::test
