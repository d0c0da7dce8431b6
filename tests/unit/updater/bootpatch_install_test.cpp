// The installation of the boot files and its undo, on a boot partition that
// is a plain directory (the test program has a private /tmp), with the
// running system's version records below a root of the test's own. The
// round trip through real mounts and the manifest check is in
// tests/system/bootpatch_flow_test.cpp.
#include "support/version_file.h"
#include "unit/updater/bootpatch_fixture.h"

namespace {

using namespace zarn::test;

// A valid archive record: the installation reads it before touching a file.
const std::string kArchiveVersion = VersionFile::OfArchive().Text();

// Adds what a full installation reads beyond the boot files: the archive's version record in the
// update directory, and the system's two records below a separate root, so the host's own
// /etc.defaults plays no part.
class BootPatchInstall : public BootPatchDir {
protected:
    void SetUp() override
    {
        BootPatchDir::SetUp();
        update.Write("VERSION", kArchiveVersion);
        ASSERT_EQ(::mkdir(system.Path("etc.defaults").c_str(), 0755), 0);
        system.Write("etc.defaults/VERSION", VersionFile::OfSystem(7321).Text());
        system.Write("etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nos_name=\"NXM\"\n");
    }
    // Works on the rows as they stand, so ZARNBootInitPatch must have marked them first. The
    // default of 0 is a full installation, which also writes the partition's manifest.
    int Install(int small_update = 0)
    {
        return UPDTBootInstallPatchFrom(run, system.path().c_str(), table, rows, small_update);
    }

    TempDir system; // the running system's root
};

// The decoy lines would be taken by a looser match: rdXgz if the dot in rd.gz were a pattern
// character, zImage2 by a prefix match, old/zImage by a match on the last path component.
TEST_F(BootPatchInstall, InstallBuildsTheManifestFromLinesWhosePathIsTheRowName)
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
    ASSERT_EQ(Install(), 0);
    auto files = Listing(kBoot);
    // The line is copied as it was written, so the path keeps its upper case although the row is
    // called rd.gz.
    EXPECT_EQ(files["checksum.zarn"], "11 10 zImage 14 5\n22 11 RD.GZ 15 6\n33 8 grub_cksum.zarn 12 7\n");
    EXPECT_EQ(files["zImage"], "new kernel");
    EXPECT_EQ(files["rd.gz"], "new ramdisk");
    EXPECT_EQ(files["grub_cksum.zarn"], "new grub");
    // The update directory has no vender file. That row is optional, so the old file stays and no
    // manifest line is asked for.
    EXPECT_EQ(files["vendor"], "old vendor");
}

// rd.gz is present in the update directory, but the manifest offers only rd.gz.old. The
// installation gives up at that row before copying its file.
TEST_F(BootPatchInstall, InstallFailsWhenARowHasNoManifestLine)
{
    OldSystem();
    NewSystem("11 10 zImage 14 5\n90 1 rd.gz.old 2 1\n33 8 grub_cksum.zarn 12 7\n");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    EXPECT_EQ(Install(), -1);
    // The partition's manifest is replaced only once the rows have found their lines, so a failure
    // midway leaves the old text.
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"), "1 10 zImage 12 3\n") << "old manifest kept";
    EXPECT_EQ(ReadFile("/tmp/bootmnt/rd.gz"), "old ramdisk") << "stopped at the row";
}

TEST_F(BootPatchInstall, InstallRemovesUpdaterVersionAndSystemArchiveUnlessEmmc)
{
    // Both rounds use the same partition, so the files are written anew each time; otherwise the
    // second round would see the first one's result.
    for (int emmc : {0, 1}) {
        SCOPED_TRACE(emmc);
        OldSystem();
        Boot("updater", "old updater");
        Boot("VERSION", "old version");
        Boot("hda1.tgz", "old archive");
        NewSystem(std::string(kManifest) + "55 7 hda1.tgz 9 9\n");
        update.Write("updater", "new updater");
        update.Write("VERSION", kArchiveVersion);
        update.Write("hda1.tgz", "new archive");
        run.facts.emmc_boot = emmc;
        // A fresh copy drops the marks that the previous round left in the rows.
        rows = UPDTImageTableCopy(table);
        ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
        ASSERT_EQ(Install(), 0);
        auto files = Listing(kBoot);
        // count() leaves the map alone, whereas indexing would insert a missing name with empty
        // content.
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

// A full installation would fail on this manifest, as no row finds its line. Success here shows
// that a small update does not consult it.
TEST_F(BootPatchInstall, SmallUpdateCopiesAndRemovesWithoutTouchingTheManifest)
{
    OldSystem();
    Boot("updater", "old updater");
    NewSystem("no lines for anything\n");
    update.Write("vender", "new vender");
    update.Write("updater", "new updater");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(Install(1), 0);
    auto files = Listing(kBoot);
    EXPECT_EQ(files["checksum.zarn"], "1 10 zImage 12 3\n");
    EXPECT_EQ(files["zImage"], "new kernel");
    EXPECT_EQ(files["vender"], "new vender") << "copied under its update-directory name";
    EXPECT_EQ(files.count("updater"), 0u);
}

// Opening the work file through the link would overwrite the victim. SetUp has removed any old
// work file, so creating the link cannot fail because the name is taken.
TEST_F(BootPatchInstall, InstallDoesNotFollowALinkPlantedAsTheWorkFile)
{
    OldSystem();
    NewSystem(kManifest);
    TempDir elsewhere;
    elsewhere.Write("victim", "precious");
    ASSERT_EQ(::symlink(elsewhere.Path("victim").c_str(), "/tmp/checksum.zarn.tmp"), 0);
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(elsewhere.Read("victim"), "precious");
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"), "11 10 zImage 14 5\n22 11 rd.gz 15 6\n33 8 grub_cksum.zarn 12 7\n");
}

// The order matters: the backup must be taken after the rows are marked and before the
// installation changes the partition. The archive is not part of the old system, so undoing the
// installation means deleting it.
TEST_F(BootPatchInstall, RestoreBringsBackTheOldFilesAndRemovesNewOnesWithoutBackup)
{
    OldSystem();
    const auto before = Listing(kBoot);
    NewSystem(std::string(kManifest) + "55 7 hda1.tgz 9 9\n");
    update.Write("hda1.tgz", "new archive");
    update.Write("updater", "new updater");
    run.facts.emmc_boot = 1; // the archive is a copy row: new on the partition
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootBackupPatch(run, table, rows), 0);
    EXPECT_EQ(ReadFile(BackupFile("zImage")), "old kernel");
    // The missing backup is what tells the restore that this file was not there before.
    EXPECT_NE(::access(BackupFile("hda1.tgz").c_str(), F_OK), 0);
    ASSERT_EQ(Install(), 0);
    // Without this check the test would also pass if the installation had changed nothing.
    ASSERT_NE(Listing(kBoot), before);
    EXPECT_EQ(UPDTBootRestorePatch(run, table, rows), 0);
    EXPECT_EQ(Listing(kBoot), before);
}

// If the stale copy survived, the restore would take it for the old system's archive and put it on
// a partition that never had one. The backup therefore has to delete it when the partition lacks
// the file.
TEST_F(BootPatchInstall, BackupOfAnAbsentOptionalFileDropsAStaleBackup)
{
    OldSystem();
    const auto before = Listing(kBoot);
    NewSystem(kManifest);
    update.Write("hda1.tgz", "new archive");
    run.facts.emmc_boot = 1;
    // The archive is a copy row here and needs its own line, or the installation would stop at it.
    update.Write("checksum.zarn", std::string(kManifest) + "55 7 hda1.tgz 9 9\n");
    ASSERT_EQ(::mkdir(volume.Path("zarnb@ckup").c_str(), 0755), 0);
    WriteFile(BackupFile("hda1.tgz"), "left by an earlier run");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootBackupPatch(run, table, rows), 0);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(UPDTBootRestorePatch(run, table, rows), 0);
    EXPECT_EQ(Listing(kBoot), before);
}

// zImage is the first row, so a restore that stopped at its first error would leave rd.gz and the
// manifest in their new state.
TEST_F(BootPatchInstall, RestoreAttemptsEveryRowAndReportsAFailure)
{
    OldSystem();
    NewSystem(kManifest);
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(UPDTBootBackupPatch(run, table, rows), 0);
    ASSERT_EQ(Install(), 0);
    // zImage's backup cannot be copied: it has become a directory.
    ASSERT_EQ(::unlink(BackupFile("zImage").c_str()), 0);
    ASSERT_EQ(::mkdir(BackupFile("zImage").c_str(), 0755), 0);
    EXPECT_EQ(UPDTBootRestorePatch(run, table, rows), -1);
    EXPECT_EQ(ReadFile("/tmp/bootmnt/rd.gz"), "old ramdisk") << "later rows still restored";
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"), "1 10 zImage 12 3\n");
}

// Leading blanks and tabs do not shift the field count, and they are carried over unchanged. The
// indented rd.gz.old line is still refused.
TEST_F(BootPatchInstall, ManifestLinesMayBeginWithBlanks)
{
    OldSystem();
    NewSystem("  11 10 zImage 14 5\n"
              "\t22\t11\trd.gz\t15\t6\n"
              " \t 33 8 grub_cksum.zarn 12 7\n"
              "  90 1 rd.gz.old 2 1\n");
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(ReadFile("/tmp/bootmnt/checksum.zarn"),
              "  11 10 zImage 14 5\n\t22\t11\trd.gz\t15\t6\n \t 33 8 grub_cksum.zarn 12 7\n");
}

} // namespace
