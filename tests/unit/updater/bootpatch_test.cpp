// The boot-file operations on a boot partition that is a plain directory at
// "/tmp/bootmnt" (the test program has a private /tmp); real cp, grep, rm.
// The round trip through real mounts and the manifest check runs in the
// appliance sandbox.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include "support/tempdir.h"
#include "updater.h"
#include "updater_bootpatch.h"

namespace {

using zarn::test::ReadFile;
using zarn::test::TempDir;
using zarn::test::WriteFile;

constexpr const char kBoot[] = "/tmp/bootmnt";

// Files of a directory (name -> content), subdirectories left out.
std::map<std::string, std::string> Listing(const std::string &dir)
{
    std::map<std::string, std::string> files;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return files;
    while (dirent *e = ::readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[e->d_name] = ReadFile(path);
    }
    ::closedir(d);
    return files;
}

class BootPatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::system("rm -rf /tmp/bootmnt /tmp/checksum.zarn.tmp");
        ASSERT_EQ(::mkdir(kBoot, 0755), 0);
        ASSERT_TRUE(::getcwd(cwd_, sizeof cwd_));
        ASSERT_EQ(::chdir(update.path().c_str()), 0);
        gUpdt = UPDTRunState{};
        std::snprintf(gUpdt.volume, sizeof gUpdt.volume, "%s", volume.path().c_str());
        std::snprintf(gUpdt.update_dir, sizeof gUpdt.update_dir, "%s", update.path().c_str());
        rows = UPDTImageTableCopy(table);
    }
    void TearDown() override
    {
        ASSERT_EQ(::chdir(cwd_), 0);
        ::system("rm -rf /tmp/bootmnt");
    }
    void Boot(const std::string &name, const std::string &content) const
    {
        WriteFile(std::string(kBoot) + "/" + name, content);
    }
    // The old system on the boot partition.
    void OldSystem() const
    {
        Boot("zImage", "old kernel");
        Boot("rd.gz", "old ramdisk");
        Boot("vendor", "old vendor");
        Boot("grub_cksum.zarn", "old grub");
        Boot("checksum.zarn", "1 10 zImage 12 3\n");
    }
    // An update directory with the mandatory files and a manifest.
    void NewSystem(const std::string &manifest) const
    {
        update.Write("zImage", "new kernel");
        update.Write("rd.gz", "new ramdisk");
        update.Write("grub_cksum.zarn", "new grub");
        update.Write("checksum.zarn", manifest);
    }
    std::string BackupFile(const std::string &name) const { return volume.Path("zarnb@ckup/" + name); }

    TempDir update;
    TempDir volume;
    UPDTImageRow table[UPDT_IMAGE_ROWS];
    int rows = 0;
    char cwd_[PATH_MAX];
};

constexpr const char kManifest[] = "11 10 zImage 14 5\n"
                                   "22 11 rd.gz 15 6\n"
                                   "33 8 grub_cksum.zarn 12 7\n"
                                   "44 9 updater 13 8\n";

TEST(ImageTable, RowsInOrderWithTheirNames)
{
    const char *expected[][2] = {{"zImage", "zImage"}, {"rd.gz", "rd.gz"}, {"vendor", "vender"},
                                 {"grub_cksum.zarn", "grub_cksum.zarn"}, {"hda1.tgz", "hda1.tgz"},
                                 {"updater", "updater"}, {"VERSION", "VERSION"}, {"checksum.zarn", "checksum.zarn"}};
    const int mandatory[] = {1, 1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) {
        EXPECT_STREQ(kUpdtImageTable[i].boot_name, expected[i][0]);
        EXPECT_STREQ(kUpdtImageTable[i].update_name, expected[i][1]);
        EXPECT_EQ(kUpdtImageTable[i].mandatory, mandatory[i]);
    }
}

TEST_F(BootPatch, InitMarksPresentFilesAndTheirAllocatedSize)
{
    OldSystem();
    NewSystem(kManifest);
    update.Write("updater", std::string(5000, 'u'));
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    const int exists[] = {1, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < rows; ++i) EXPECT_EQ(table[i].exists, exists[i]) << table[i].boot_name;
    struct stat st{};
    ASSERT_EQ(::stat("updater", &st), 0);
    EXPECT_EQ(table[5].size, static_cast<int64_t>(st.st_blocks) * 512);
}

TEST_F(BootPatch, InitFailsOnAMissingMandatoryFileButNotOnAMissingVender)
{
    NewSystem(kManifest);
    EXPECT_EQ(ZARNBootInitPatch(table, rows), 0) << "no vender is fine";
    ::unlink("zImage");
    rows = UPDTImageTableCopy(table);
    EXPECT_EQ(ZARNBootInitPatch(table, rows), -1);
}

TEST_F(BootPatch, InstallBuildsTheManifestFromLinesWhosePathIsTheRowName)
{
    OldSystem();
    // Lines that only contain a row's name, or differ from it, are not taken;
    // the path field matches ignoring case; table order, not manifest order.
    NewSystem("33 8 grub_cksum.zarn 12 7\n"
              "90 1 rd.gz.old 2 1\n"
              "91 1 rdXgz 2 1\n"
              "92 1 old/zImage 2 1\n"
              "93 1 zImage.bak 2 1\n"
              "22 11 RD.GZ 15 6\n"
              "94 1 zImage2 2 1\n"
              "11 10 zImage 14 5\n"
              "#Zarncksum 1 2 3\n");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootInstallPatch(table, rows, 0), 0);
    auto files = Listing(kBoot);
    EXPECT_EQ(files["checksum.zarn"], "11 10 zImage 14 5\n22 11 RD.GZ 15 6\n33 8 grub_cksum.zarn 12 7\n");
    EXPECT_EQ(files["zImage"], "new kernel");
    EXPECT_EQ(files["rd.gz"], "new ramdisk");
    EXPECT_EQ(files["grub_cksum.zarn"], "new grub");
    EXPECT_EQ(files["vendor"], "old vendor");
}

TEST_F(BootPatch, InstallFailsWhenARowHasNoManifestLine)
{
    OldSystem();
    NewSystem("11 10 zImage 14 5\n90 1 rd.gz.old 2 1\n33 8 grub_cksum.zarn 12 7\n");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    EXPECT_EQ(UPDTBootInstallPatch(table, rows, 0), -1);
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"), "1 10 zImage 12 3\n") << "old manifest kept";
    EXPECT_EQ(ReadFile("/tmp/bootmnt/rd.gz"), "old ramdisk") << "stopped at the row";
}

TEST_F(BootPatch, InstallRemovesUpdaterVersionAndSystemArchiveUnlessEmmc)
{
    for (int emmc : {0, 1}) {
        SCOPED_TRACE(emmc);
        OldSystem();
        Boot("updater", "old updater");
        Boot("VERSION", "old version");
        Boot("hda1.tgz", "old archive");
        NewSystem(std::string(kManifest) + "55 7 hda1.tgz 9 9\n");
        update.Write("updater", "new updater");
        update.Write("VERSION", "new version");
        update.Write("hda1.tgz", "new archive");
        gUpdt.emmc_boot = emmc;
        rows = UPDTImageTableCopy(table);
        ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
        ASSERT_EQ(UPDTBootInstallPatch(table, rows, 0), 0);
        auto files = Listing(kBoot);
        EXPECT_EQ(files.count("updater"), 0u);
        EXPECT_EQ(files.count("VERSION"), 0u);
        if (emmc) {
            EXPECT_EQ(files["hda1.tgz"], "new archive");
            EXPECT_NE(files["checksum.zarn"].find("55 7 hda1.tgz 9 9\n"), std::string::npos);
        } else {
            EXPECT_EQ(files.count("hda1.tgz"), 0u);
            EXPECT_EQ(files["checksum.zarn"].find("hda1.tgz"), std::string::npos);
        }
    }
}

TEST_F(BootPatch, SmallUpdateCopiesAndRemovesWithoutTouchingTheManifest)
{
    OldSystem();
    Boot("updater", "old updater");
    NewSystem("no lines for anything\n");
    update.Write("vender", "new vender");
    update.Write("updater", "new updater");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootInstallPatch(table, rows, 1), 0);
    auto files = Listing(kBoot);
    EXPECT_EQ(files["checksum.zarn"], "1 10 zImage 12 3\n");
    EXPECT_EQ(files["zImage"], "new kernel");
    EXPECT_EQ(files["vender"], "new vender") << "copied under its update-directory name";
    EXPECT_EQ(files.count("updater"), 0u);
}

TEST_F(BootPatch, InstallDoesNotFollowALinkPlantedAsTheWorkFile)
{
    OldSystem();
    NewSystem(kManifest);
    TempDir elsewhere;
    elsewhere.Write("victim", "precious");
    ASSERT_EQ(::symlink(elsewhere.Path("victim").c_str(), "/tmp/checksum.zarn.tmp"), 0);
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootInstallPatch(table, rows, 0), 0);
    EXPECT_EQ(elsewhere.Read("victim"), "precious");
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"), "11 10 zImage 14 5\n22 11 rd.gz 15 6\n33 8 grub_cksum.zarn 12 7\n");
}

TEST_F(BootPatch, RestoreBringsBackTheOldFilesAndRemovesNewOnesWithoutBackup)
{
    OldSystem();
    const auto before = Listing(kBoot);
    NewSystem(std::string(kManifest) + "55 7 hda1.tgz 9 9\n");
    update.Write("hda1.tgz", "new archive");
    update.Write("updater", "new updater");
    gUpdt.emmc_boot = 1; // the archive is a copy row: new on the partition
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootBackupPatch(table, rows), 0);
    EXPECT_EQ(ReadFile(BackupFile("zImage")), "old kernel");
    EXPECT_NE(::access(BackupFile("hda1.tgz").c_str(), F_OK), 0);
    ASSERT_EQ(UPDTBootInstallPatch(table, rows, 0), 0);
    ASSERT_NE(Listing(kBoot), before);
    EXPECT_EQ(UPDTBootRestorePatch(table, rows), 0);
    EXPECT_EQ(Listing(kBoot), before);
}

TEST_F(BootPatch, BackupOfAnAbsentOptionalFileDropsAStaleBackup)
{
    OldSystem();
    const auto before = Listing(kBoot);
    NewSystem(kManifest);
    update.Write("hda1.tgz", "new archive");
    gUpdt.emmc_boot = 1;
    update.Write("checksum.zarn", std::string(kManifest) + "55 7 hda1.tgz 9 9\n");
    ASSERT_EQ(::mkdir(volume.Path("zarnb@ckup").c_str(), 0755), 0);
    WriteFile(BackupFile("hda1.tgz"), "left by an earlier run");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootBackupPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootInstallPatch(table, rows, 0), 0);
    EXPECT_EQ(UPDTBootRestorePatch(table, rows), 0);
    EXPECT_EQ(Listing(kBoot), before);
}

TEST_F(BootPatch, BackupFailsOnAMissingMandatoryFileOfThePartition)
{
    OldSystem();
    ::unlink("/tmp/bootmnt/rd.gz");
    NewSystem(kManifest);
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    EXPECT_EQ(UPDTBootBackupPatch(table, rows), -1);
}

TEST_F(BootPatch, BackupFailsWhenTheBackupDirectoryCannotBeMade)
{
    OldSystem();
    NewSystem(kManifest);
    volume.Write("zarnb@ckup", "a file in the way");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    EXPECT_EQ(UPDTBootBackupPatch(table, rows), -1);
}

TEST_F(BootPatch, RestoreAttemptsEveryRowAndReportsAFailure)
{
    OldSystem();
    NewSystem(kManifest);
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootBackupPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootInstallPatch(table, rows, 0), 0);
    // zImage's backup cannot be copied: it has become a directory.
    ASSERT_EQ(::unlink(BackupFile("zImage").c_str()), 0);
    ASSERT_EQ(::mkdir(BackupFile("zImage").c_str(), 0755), 0);
    EXPECT_EQ(UPDTBootRestorePatch(table, rows), -1);
    EXPECT_EQ(ReadFile("/tmp/bootmnt/rd.gz"), "old ramdisk") << "later rows still restored";
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"), "1 10 zImage 12 3\n");
}

} // namespace
