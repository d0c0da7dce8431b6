// The system-migration backup onto the system partition, end to end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probes/storage_probe.h"
#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::Probe;

constexpr const char *kUpd = "/volume1/upd@te";

class MigrationBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn::test::InstallProbe(app_);
        app_.LayOutSystem();
        // With RAID support the system partition is "/dev/md0".
        app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nsupportraid=\"yes\"\n");
        app_.AddBlockDevice("/dev/md0", 64 << 20, "ext4");
        app_.MakeDir(kUpd);
    }

    // Files of the update directory with their manifest lines.
    void Files(const std::vector<std::string> &names, const std::vector<std::string> &unlisted = {})
    {
        std::string manifest;
        for (const auto &n : names) {
            app_.WriteFile(std::string(kUpd) + "/" + n, "content of " + n + "\n");
            std::string line = Probe(app_, {"line", kUpd, n});
            ASSERT_EQ(line.rfind("error", 0), std::string::npos) << n;
            manifest += line;
        }
        for (const auto &n : unlisted) app_.WriteFile(std::string(kUpd) + "/" + n, "unlisted\n");
        app_.WriteFile(std::string(kUpd) + "/checksum.zarn", manifest);
    }

    std::string Backup() const { return Probe(app_, {"backup"}, kUpd); }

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
    std::string list = Probe(app_, {"filelist", kUpd});
    EXPECT_NE(list.find("rc 0 count 8\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\n$(id)\n"), std::string::npos);
    EXPECT_EQ(list.find("hda1.tgz"), std::string::npos);
    EXPECT_EQ(list.find("other"), std::string::npos);

    EXPECT_EQ(Backup(), "backup 0\n");
    EXPECT_TRUE(app_.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));
    EXPECT_FALSE(RootMounted()) << "the backup releases its mount";

    MountSystem();
    EXPECT_EQ(Probe(app_, {"check", "/mnt/sys/.zarn/patch"}), "0x0000\n");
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
    EXPECT_EQ(Probe(app_, {"filelist", kUpd}), "rc 0 count 0\n");
    EXPECT_EQ(Backup(), "backup -1\n");
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, MoreThanThirtyTwoNamesFailAtTheList)
{
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) names.push_back("f" + std::to_string(i));
    Files(names);
    EXPECT_EQ(Probe(app_, {"filelist", kUpd}).substr(0, 15), "rc -7 count 32\n");
    EXPECT_EQ(Backup(), "backup -1\n");
    EXPECT_TRUE(app_.SyslogHas("not enough space for rgszPathInfo[][]"));
    EXPECT_TRUE(app_.SyslogHas("fail to get system patch file names"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, NameMissingFromTheManifestFails)
{
    Files({"VERSION", "zImage"}, {"stray.bin"});
    EXPECT_EQ(Backup(), "backup -1\n");
    EXPECT_TRUE(app_.SyslogHas("failed to get checksum, file(stray.bin)"));
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, RootAlreadyMountedIsUsedAndLeftMounted)
{
    Files({"VERSION"});
    ASSERT_EQ(app_.Sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot").status, 0);
    EXPECT_EQ(Backup(), "backup 0\n");
    EXPECT_TRUE(app_.SyslogHas("already mounted. dev=/dev/md0, path=/tmpRoot"));
    // Not mounted by this run, so not unmounted by it either.
    EXPECT_TRUE(RootMounted());
    EXPECT_TRUE(app_.Exists("/tmpRoot/.zarn/patch/VERSION"));
}

TEST_F(MigrationBackup, UnmountReleasesOnlyWhatThisRunMounted)
{
    EXPECT_EQ(Probe(app_, {"mount", "/dev/md0", "umount"}), "mount 0\numount 0\n");
    EXPECT_FALSE(RootMounted());
    // A failed mount leaves nothing to release.
    EXPECT_NE(Probe(app_, {"mount", "/dev/nothere", "umount"}).find("umount 0"), std::string::npos);

    ASSERT_EQ(app_.Sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot").status, 0);
    EXPECT_EQ(Probe(app_, {"umount", "/tmpRoot"}), "umount 0\n");
    EXPECT_TRUE(RootMounted());
}

TEST_F(MigrationBackup, MissingSystemPartitionFails)
{
    app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\n");
    Files({"VERSION"});
    EXPECT_EQ(Backup(), "backup -1\n");
    EXPECT_TRUE(app_.SyslogHas("mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"));
    EXPECT_TRUE(app_.SyslogHas("fail to mount root partition at /tmpRoot"));
}

} // namespace
