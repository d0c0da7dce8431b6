// The system-migration backup onto the system partition, end to end, called
// inside the appliance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "updater_base.h"
#include "updater_migration.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_util.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

constexpr const char *kUpd = "/volume1/upd@te";

class MigrationBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        app_.LayOutSystem();
        // With RAID support the system partition is "/dev/md0".
        app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nsupportraid=\"yes\"\n");
        app_.AddBlockDevice("/dev/md0", 64 << 20, "ext4");
        app_.MakeDir(kUpd);
    }

    // Files of the update directory with their manifest lines.
    void Files(const std::vector<std::string> &names, const std::vector<std::string> &unlisted = {})
    {
        for (const auto &n : names) app_.WriteFile(std::string(kUpd) + "/" + n, "content of " + n + "\n");
        for (const auto &n : unlisted) app_.WriteFile(std::string(kUpd) + "/" + n, "unlisted\n");
        ASSERT_NO_FATAL_FAILURE(InAppliance(app_, [&] {
            std::string manifest;
            for (const auto &n : names) {
                char line[1024];
                ASSERT_EQ(ZARNCksumLineMake(kUpd, n.c_str(), line, sizeof line), 0) << n;
                manifest += line;
            }
            zarn::test::WriteFile(std::string(kUpd) + "/checksum.zarn", manifest);
        }));
    }

    // Inside the appliance: the update directory's file list.
    struct FileList {
        int rc = -1000;
        int count = -1;
        std::set<std::string> names;
    };
    static FileList List()
    {
        char names[UPDT_PATCH_NAMES_MAX][UPDT_PATCH_NAME_SIZE];
        FileList list;
        list.rc = UPDTPatchFileList(kUpd, names, sizeof names, &list.count);
        for (int i = 0; i < list.count; ++i) list.names.insert(names[i]);
        return list;
    }

    // The backup's result, run from the update directory.
    void ExpectBackup(int result) const
    {
        InAppliance(app_, [&] {
            ASSERT_EQ(::chdir(kUpd), 0);
            EXPECT_EQ(UPDTMigrationBackup(), result);
        });
    }

    bool RootMounted() const { return app_.Sh("grep -q ' /tmpRoot ' /proc/mounts").status == 0; }

    // Looks at the system partition from outside the updater.
    void MountSystem() const { ASSERT_EQ(app_.Sh("mkdir -p /mnt/sys && mount /dev/md0 /mnt/sys").status, 0); }

    Appliance app_;
};

TEST_F(MigrationBackup, CopiesTheArchiveWithAManifestThatVerifies)
{
    Files({"VERSION", "zImage", "rd.gz", "a;b", "$(id)", "`id`", "-rf", "sas_fw_upgrade_tool/tool.bin"});
    app_.WriteFile(std::string(kUpd) + "/hda1.tgz", "system archive");
    app_.WriteFile(std::string(kUpd) + "/updater_manutil", "tool");
    app_.WriteFile(std::string(kUpd) + "/other/file", "not taken");
    // The names go through the list like any other.
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, 0);
        EXPECT_EQ(list.count, 8);
        EXPECT_EQ(list.names.count("$(id)"), 1u);
        EXPECT_EQ(list.names.count("hda1.tgz"), 0u);
        EXPECT_EQ(list.names.count("other"), 0u);
    });

    ExpectBackup(0);
    EXPECT_TRUE(app_.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));
    EXPECT_FALSE(RootMounted()) << "the backup releases its mount";

    MountSystem();
    InAppliance(app_, [] { EXPECT_EQ(ZARNCksumCheckDir("/mnt/sys/.zarn/patch"), 0); });
    for (const char *name : {"VERSION", "a;b", "$(id)", "`id`", "-rf", "sas_fw_upgrade_tool/tool.bin"})
        EXPECT_TRUE(app_.Exists(std::string("/mnt/sys/.zarn/patch/") + name)) << name;
    for (const char *name : {"hda1.tgz", "updater_manutil", "other"})
        EXPECT_FALSE(app_.Exists(std::string("/mnt/sys/.zarn/patch/") + name)) << name;
    // Nothing was run from a name.
    EXPECT_EQ(app_.Sh("ls / /volume1/upd@te /mnt/sys/.zarn/patch | grep -c '^uid=' || true").out, "0\n");
}

TEST_F(MigrationBackup, OnlyExcludedNamesFail)
{
    for (const char *n : {"hda1.tgz", "indexdb.txz", "Zarnova.sig", "configupdate"})
        app_.WriteFile(std::string(kUpd) + "/" + n, "x");
    app_.WriteFile(std::string(kUpd) + "/checksum.zarn", "");
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, 0);
        EXPECT_EQ(list.count, 0);
    });
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, MoreThanThirtyTwoNamesFailAtTheList)
{
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) names.push_back("f" + std::to_string(i));
    Files(names);
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, -7);
        EXPECT_EQ(list.count, 32);
    });
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("not enough space for rgszPathInfo[][]"));
    EXPECT_TRUE(app_.SyslogHas("fail to get system patch file names"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, NameMissingFromTheManifestFails)
{
    Files({"VERSION", "zImage"}, {"stray.bin"});
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("failed to get checksum, file(stray.bin)"));
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, RootAlreadyMountedIsUsedAndLeftMounted)
{
    Files({"VERSION"});
    ASSERT_EQ(app_.Sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot").status, 0);
    ExpectBackup(0);
    EXPECT_TRUE(app_.SyslogHas("already mounted. dev=/dev/md0, path=/tmpRoot"));
    // Not mounted by this run, so not unmounted by it either.
    EXPECT_TRUE(RootMounted());
    EXPECT_TRUE(app_.Exists("/tmpRoot/.zarn/patch/VERSION"));
}

TEST_F(MigrationBackup, UnmountReleasesOnlyWhatThisRunMounted)
{
    InAppliance(app_, [] {
        EXPECT_EQ(UPDTRootMount("/dev/md0"), 0);
        EXPECT_EQ(UPDTUnmount(UPDT_ROOT_MOUNT), 0);
    });
    EXPECT_FALSE(RootMounted());
    // A failed mount leaves nothing to release.
    InAppliance(app_, [] {
        UPDTRootMount("/dev/nothere");
        EXPECT_EQ(UPDTUnmount(UPDT_ROOT_MOUNT), 0);
    });

    ASSERT_EQ(app_.Sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot").status, 0);
    InAppliance(app_, [] { EXPECT_EQ(UPDTUnmount(UPDT_ROOT_MOUNT), 0); });
    EXPECT_TRUE(RootMounted());
}

TEST_F(MigrationBackup, MissingSystemPartitionFails)
{
    app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\n");
    Files({"VERSION"});
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"));
    EXPECT_TRUE(app_.SyslogHas("fail to mount root partition at /tmpRoot"));
}

} // namespace
