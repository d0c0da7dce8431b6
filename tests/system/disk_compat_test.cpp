// The disk compatibility database, the drive bundles and the pre-update
// check's disk part, on fixture disks: sysfs trees in the appliance and
// disks that answer behind the disk ioctl seam.
#include <cstring>
#include <string>
#include <vector>

#include "support/version_file.h"
#include "system/disk_compat_box.h"
#include "updater_base.h"
#include "updater_precheck.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace zarn::test {
namespace {

TEST_F(DiskCompat, VerdictsFromTheDatabaseOfTheApplianceModel)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        Answer(disks);
        char path[4096] = {};
        ASSERT_EQ(DiskCompatDbPathGet("sdb", path, sizeof path), 0);
        EXPECT_STREQ(path, kDb);
        struct Case {
            const char *disk;
            int base, nano, verdict;
        };
        for (const Case &c : {Case{"sdb", 41890, 0, 2}, Case{"sdb", 42000, 0, 1}, Case{"sdb", 42217, 9, 1},
                              Case{"sdb", 42218, 0, 5}, Case{"sdc", 42218, 9, 1}, Case{"sdc", 42218, 10, 3},
                              Case{"sda", 42218, 0, 1}})
            EXPECT_EQ(ZARNDiskCompatibilityGet(c.disk, c.base, c.nano, 1), c.verdict)
                << c.disk << " " << c.base << "." << c.nano;
        EXPECT_EQ(DiskCompatibilityGetRunning("sdb", 1), 5) << "the running 42218.0";
        EXPECT_EQ(ZARNDiskCompatibilityGet(nullptr, 42218, 0, 1), 0);
        // Not used by this platform and not forced: nothing is asked.
        disks.ClearSent();
        EXPECT_EQ(ZARNDiskCompatibilityGet("sdb", 42218, 0, 0), 4);
        EXPECT_TRUE(disks.Sent().empty());
    });
    // A firmware without timeline falls to "default"; a model not listed is
    // unverified; without a database nothing is known.
    box.WriteFile(kDb, std::string(kCompatDb).replace(std::string(kCompatDb).find("\"SC61\""), 6, "\"SC60\""));
    InAppliance(box, [] {
        FixtureDisks disks;
        Answer(disks);
        EXPECT_EQ(ZARNDiskCompatibilityGet("sdb", 42000, 0, 1), 5);
    });
    box.WriteFile(kDb, R"({"disk_compatbility_info": {}})");
    InAppliance(box, [] {
        FixtureDisks disks;
        Answer(disks);
        EXPECT_EQ(ZARNDiskCompatibilityGet("sdb", 42000, 0, 1), 2);
    });
    box.Remove(kDb);
    InAppliance(box, [] {
        FixtureDisks disks;
        Answer(disks);
        EXPECT_EQ(ZARNDiskCompatibilityGet("sdb", 42000, 0, 1), 0);
    });
    EXPECT_TRUE(box.SyslogHas(std::string("Compatibility database ") + kDb + " is not exist"));
}

// With the drive-ability flag, internal disks still use "<model>_host".
TEST_F(DiskCompat, DriveAbilityKeepsTheHostDatabase)
{
    Info("support_zarndrive_ability=\"yes\"\n");
    InAppliance(box, [] {
        char path[4096] = {};
        ASSERT_EQ(DiskCompatDbPathGet("sda", path, sizeof path), 0);
        EXPECT_STREQ(path, kDb);
    });
}

TEST_F(DiskCompat, BundleDrivesAndBundleSsds)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        Answer(disks);
        DiskInfoList *list = nullptr;
        ASSERT_EQ(ZARNDriveBundleDiskEnum(&list), 3);
        EXPECT_EQ(Names(list), (std::vector<std::string>{"sda", "sdb", "sdd"}));
        ZARNDiskInfoListFree(list);
        list = nullptr;
        // sdd is the maker's SSD of a bundle model, but not a supported one.
        ASSERT_EQ(DriveBundleSsdEnum(&list), 1);
        EXPECT_EQ(Names(list), (std::vector<std::string>{"sda"}));
        ZARNDiskInfoListFree(list);
        EXPECT_EQ(SsdBundleIsBundleSsdProbe("sdd"), 0);
        EXPECT_EQ(SsdBundleIsBundleSsdProbe("sdb"), 0) << "not an SSD";
        EXPECT_EQ(DriveBundleDiskEnumByType(nullptr, 3), -1);
    });
    // The storage service's answer in the attribute cache comes first.
    box.WriteFile("/run/zarnstorage/disks/sdc/is_bundle_ssd", "1\n");
    box.WriteFile("/run/zarnstorage/disks/sda/is_bundle_ssd", "0\n");
    InAppliance(box, [] {
        EXPECT_EQ(SsdBundleIsBundleSsd("sdc"), 1);
        EXPECT_EQ(SsdBundleIsBundleSsd("sda"), 0);
    });
}

// The pre-update check warns about the maker's drives that the new system
// does not list as supported, after taking the archive's newer database.
class PreCheckDisks : public DiskCompat {
protected:
    void SetUp() override
    {
        // Only the hard disk sdb is the maker's drive.
        drives = {kDrives[1], kDrives[2]};
        DiskCompat::SetUp();
        box.WriteFile("/volume1/upd@te/texts/enu/strings",
                      "fwupgrade_upgrade_nxm_warning=Check your disks.\nmust_read_description_short=Read this.\n");
        // The disk part runs only with the archive's database step: an
        // archive that brings no database.
        box.MakeDir("/tmp/src/disk-compatibility");
        Must(box.Sh("cd /tmp/src && tar -cf /volume1/upd@te/DiskCompatibilityDB.tar disk-compatibility"), "archive");
    }
    void Archive(int build) const
    {
        box.WriteFile("/volume1/upd@te/VERSION",
                      zarn::test::VersionFile::OfArchive().Major(7).Without("productversion").Build(build).Text());
    }
    // UPDTPreCheck in a body, as "updater -p": its result and the reason.
    std::pair<int, std::string> Check() const
    {
        std::pair<int, std::string> got{-1, ""};
        InAppliance(box, [] {
            FixtureDisks disks;
            Answer(disks);
            UPDTRun run;
            run.options.program_path = "/volume1/upd@te/updater";
            std::strcpy(run.options.argv0, run.options.program_path.c_str());
            UPDTUpdateDirResolve(run.options, nullptr, &run.facts);
            const int rc = UPDTPreCheck(run);
            ZARNLIBCFileSetKeyValue("/tmp/precheck.result", "rc", std::to_string(rc).c_str(), nullptr);
        });
        got.first = std::stoi(box.ReadFile("/tmp/precheck.result").substr(3));
        const std::string r = box.ReadFile("/tmp/customized_reason");
        const size_t at = r.find("reason=");
        got.second = at == std::string::npos ? "<none>" : r.substr(at + 7, r.find('\n', at) - at - 7);
        return got;
    }
};

TEST_F(PreCheckDisks, WarnsUnlessTheDriveIsSupported)
{
    struct Case {
        int build;
        const char *what;
        bool warns;
    };
    for (const Case &c : {Case{42100, "supported", false}, Case{41890, "unverified", true},
                          Case{42218, "not supported, own brand", true}}) {
        Archive(c.build);
        const auto [rc, reason] = Check();
        EXPECT_EQ(rc, c.warns ? 62 : 0) << c.what;
        EXPECT_EQ(reason, c.warns ? "Check your disks.<br>" : "") << c.what;
    }
    box.Remove(kDb);
    Archive(42100);
    EXPECT_EQ(Check(), (std::pair<int, std::string>{62, "Check your disks.<br>"})) << "unknown";
}

// Without the archive, or with one that does not extract, the whole step
// is skipped, the disk part with it.
TEST_F(PreCheckDisks, NoDatabaseArchiveSkipsTheDiskPart)
{
    Archive(41890); // the maker's drive is unverified there
    ASSERT_EQ(Check().first, 62);
    box.WriteFile("/volume1/upd@te/DiskCompatibilityDB.tar", "not a tar archive\n");
    EXPECT_EQ(Check(), (std::pair<int, std::string>{0, ""})) << "broken archive";
    EXPECT_TRUE(box.SyslogHas("untar fail"));
    box.Remove("/volume1/upd@te/DiskCompatibilityDB.tar");
    EXPECT_EQ(Check(), (std::pair<int, std::string>{0, ""})) << "no archive";
    EXPECT_TRUE(box.SyslogHas("/volume1/upd@te/DiskCompatibilityDB.tar does not exist"));
}

TEST_F(PreCheckDisks, ArchiveDatabaseDecidesAfterTheRefresh)
{
    box.WriteFile("/var/lib/disk-compatibility/zs1821+_host_v7.version", "1\n");
    box.WriteFile(kDb, R"({"disk_compatbility_info": {}})"); // everything unverified
    Archive(42100);
    EXPECT_EQ(Check().first, 62);
    box.WriteFile("/tmp/src/disk-compatibility/zs1821+_host_v7.version", "2\n");
    box.WriteFile("/tmp/src/disk-compatibility/zs1821+_host_v7.db", kCompatDb);
    Must(box.Sh("cd /tmp/src && tar -cf /volume1/upd@te/DiskCompatibilityDB.tar disk-compatibility"), "archive");
    EXPECT_EQ(Check(), (std::pair<int, std::string>{0, ""}));
    EXPECT_EQ(box.ReadFile(kDb), kCompatDb);
}

} // namespace
} // namespace zarn::test

namespace zarn::test {
namespace {

// An expansion-unit disk uses the database named after its unit, the
// unit's number cut off (here the unit answers no model: the name is
// "Enclosure-<unit>"); with the drive-ability flag the appliance's own.
TEST_F(DiskCompat, ExpansionUnitDiskUsesItsUnitsDatabase)
{
    Must(box.Sh("sed -i 's/^esataportcfg=.*/esataportcfg=\"0x10\"/' /etc.defaults/zarninfo.conf"), "eSATA mask");
    sysfs.HostInfo(9, "zarn_device_list=\"/dev/sde\"\n");
    InAppliance(box, [] {
        DiskPath where{};
        ASSERT_EQ(DiskPathParse("sde", &where), 0);
        EXPECT_EQ(where.type, DISK_CONTAINER_EUNIT);
        char host[64] = {};
        EXPECT_EQ(DiskLocateHostGetNoCheck("sde", host, sizeof host, 0), 0);
        EXPECT_EQ(std::string(host), "Enclosure-" + std::to_string(where.unit));
        char path[4096] = {};
        ASSERT_EQ(DiskCompatDbPathGet("sde", path, sizeof path), 0);
        EXPECT_STREQ(path, "/var/lib/disk-compatibility/enclosure_v7.db");
    });
    Info("support_zarndrive_ability=\"yes\"\n");
    InAppliance(box, [] {
        char path[4096] = {};
        ASSERT_EQ(DiskCompatDbPathGet("sde", path, sizeof path), 0);
        EXPECT_STREQ(path, kDb);
    });
}

} // namespace
} // namespace zarn::test
