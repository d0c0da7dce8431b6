// Fixture disks for the disk compatibility and drive bundle tests: the
// maker's SSDs and hard disk and another maker's disk in the sysfs tree,
// answering IDENTIFY behind the ioctl seam, with the appliance model's
// compatibility database and the drive attribute database installed.
#ifndef ZARN_TEST_DISK_COMPAT_BOX_H
#define ZARN_TEST_DISK_COMPAT_BOX_H

#include <iterator>
#include <string>
#include <vector>

#include "system/disk_fixture.h"
#include "zarn/hardware.h"

namespace zarn::test {

inline constexpr const char kDb[] = "/var/lib/disk-compatibility/zs1821+_host_v7.db";

// An own-brand disk's firmware SC61 is unverified below 42000, supported
// up to 42218 and not supported from there; other firmware is not
// supported. Seagate's models match an expression, nano 10 is the bound.
inline constexpr const char kCompatDb[] = R"({"disk_compatbility_info": {
  "ZN-HAT5300-8T": {
    "SC61": {"nxm_ver": ["42000.0", "42218.0"], "compatibility_interval": [
      {"compatibility": "unverified"}, {"compatibility": "support"}, {"compatibility": "not_support"}]},
    "default": {"compatibility_interval": [{"compatibility": "not_support"}]}},
  "ZN-SAT5210-480G": {"default": {"compatibility_interval": [{"compatibility": "support"}]}},
  "ZN-SAT5210-960G": {"default": {"compatibility_interval": [{"compatibility": "unverified"}]}},
  "^st4000": {"default": {"nxm_ver": ["42218.10"], "compatibility_interval": [
      {"compatibility": "support"}, {"compatibility": "not_support"}]}}}})";

inline constexpr const char kAttributeDb[] = R"({
  "ZN-SAT5210-480G": {"is_bundle": 1, "bundle_reserve_1": 3, "bundle_smart_attrs": {
      "avg_erase_count": {"id": 173, "mask": "0xffff", "shift": 0},
      "power_on_hour": {"id": 9, "mask": "ffffffff", "shift": 0},
      "later_bad_block_count": {"id": 5, "mask": "0xff", "shift": 16}}},
  "ZN-SAT5210-960G": {"is_bundle": 1, "bundle_reserve_1": 3, "bundle_smart_attrs": {
      "avg_erase_count": {"id": 173, "mask": "0xffff", "shift": 0},
      "power_on_hour": {"id": 9, "mask": "ffffffff", "shift": 0},
      "later_bad_block_count": {"id": 5, "mask": "0xff", "shift": 16}}},
  "ZN-HAT5300-8T": {"is_bundle": 0}})";

struct Drive {
    const char *name;
    const char *vendor;
    const char *model;
    const char *firmware;
    int rotational;
};

// sda and sdd: the maker's SSDs; sdb: the maker's hard disk; sdc: another's.
inline const Drive kDrives[] = {{"sda", "Zarnova", "ZN-SAT5210-480G", "SZ01", 0},
                         {"sdb", "Zarnova", "ZN-HAT5300-8T", "SC61", 1},
                         {"sdc", "SEAGATE", "ST4000VN008-2DR166", "SN05", 1},
                         {"sdd", "Zarnova", "ZN-SAT5210-960G", "SZ01", 0}};

class DiskCompat : public DiskBoxTest {
protected:
    void SetUp() override
    {
        DiskBoxTest::SetUp();
        Info("upnpmodelname=\"ZS1821+\"\nusbportcfg=\"0x300000\"\nesataportcfg=\"0x0\"\ninternalportcfg=\"0xff\"\n");
        box.WriteFile("/etc.defaults/VERSION", box.ReadFile("/etc.defaults/VERSION") + "base=\"42218\"\nnano=\"0\"\n");
        box.WriteFile(kDb, kCompatDb);
        box.WriteFile("/var/lib/drive_attribute/drive_attribute.db", kAttributeDb);
        int host = 0;
        for (const Drive &d : drives) {
            ScsiDisk s;
            s.name = d.name;
            s.host = host;
            s.ata_port = ++host;
            s.vendor = d.vendor;
            s.model = d.model;
            s.block.rotational = d.rotational;
            s.block.dev = "8:" + std::to_string(16 * (host - 1));
            sysfs.AddScsiDisk(s);
        }
    }
    std::vector<Drive> drives{std::begin(kDrives), std::end(kDrives)};
};

// In a body: the drives answer IDENTIFY with their model and firmware.
inline void Answer(FixtureDisks &disks)
{
    for (const Drive &d : kDrives) {
        IdentifyFields f;
        f.model = d.model;
        f.firmware = d.firmware;
        f.serial = std::string("SN-") + d.name;
        disks.Add(std::string("/dev/") + d.name).identify = IdentifyPage(f);
    }
}

inline std::vector<std::string> Names(const DiskInfoList *l)
{
    std::vector<std::string> out;
    for (; l; l = l->next) out.push_back(l->pDisk->szDevName);
    return out;
}

} // namespace zarn::test

#endif
