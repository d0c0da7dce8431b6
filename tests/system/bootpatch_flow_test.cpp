// The boot files on the sandbox's real boot partition: back up, install,
// verify with the manifest check, restore, remove; the eMMC mount.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/version_file.h"
#include "system/mounts.h"
#include "system/steps_box.h"
#include "updater_mount.h"
#include "updater_paths.h"

namespace {

using zarn::test::BootSteps;
using zarn::test::BootLockValue;
using zarn::test::StepsBox;
using zarn::test::VersionFile;

// Runs the boot-file steps on a sandbox partition and judges them by return codes, the system log
// and the files left behind. The fixture fills the partition and keeps its listing, NewSystem
// prepares the update directory, and a block given to In mounts the partition and calls Init
// before the other steps. The mount lasts as long as its scope, so the checks of the final state
// come after the block. Tests of failure and rollback end by comparing the partition with the
// first listing.
constexpr const char *kUpd = StepsBox::kUpdateDir;

// Gives the same content for the same arguments. Since 31 is odd, i * 31 alone would repeat every
// 256 bytes; the shifted term adds one more every 128 bytes. With seed 'k', byte 0 is 'k' but byte
// 256 is 'm' (7936 is a multiple of 256, and 256 >> 7 is 2).
std::string Bytes(std::size_t n, char seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 7));
    return s;
}

class BootPatchFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.BootFiles({{"zImage", Bytes(300000, 'k')},
                     {"rd.gz", Bytes(500000, 'r')},
                     {"vendor", Bytes(512, 'v')},
                     {"grub_cksum.zarn", "grub checksum old\n"}});
        // Taken before any step runs. The tests that add boot files later, the small update and
        // the file removal, do not compare against it.
        old_listing = s.Listing();
    }
    // A new system in the update directory; the manifest lists `listed`.
    void NewSystem(std::vector<std::string> listed = {"zImage", "rd.gz", "grub_cksum.zarn", "updater", "VERSION"})
    {
        // The five files are handed over whatever `listed` holds, so leaving a name out gives a
        // file that has no manifest line.
        s.UpdateFiles({{"zImage", Bytes(400000, 'K')},
                       {"rd.gz", Bytes(600000, 'R')},
                       {"grub_cksum.zarn", "grub checksum new\n"},
                       {"updater", Bytes(2000, 'u')},
                       {"VERSION", zarn::test::ArchiveVersionFile({})}},
                      listed);
    }
    // Call it after the In block has ended: while a UPDTScopedMount is in scope the partition is
    // still mounted and the second check fails.
    void ExpectOldPartition() const
    {
        EXPECT_EQ(s.Listing(), old_listing);
        EXPECT_TRUE(s.NothingMounted());
    }
    StepsBox s;
    std::string old_listing;
};

TEST_F(BootPatchFlow, InstalledPartitionVerifiesAgainstTheSelectedLines)
{
    NewSystem();
    s.In([] {
        BootSteps steps(kUpd);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        // A failed ASSERT leaves just the lambda, not the test around it, so the checks after In
        // would still run.
        ASSERT_TRUE(boot.Mount());
        EXPECT_EQ(steps.Init(), 0);
        EXPECT_EQ(steps.Backup(), 0);
        EXPECT_EQ(steps.Install(), 0);
        EXPECT_EQ(steps.Verify(), 0);
    });
    EXPECT_TRUE(s.NothingMounted());
    // The partition's manifest: the archive's lines of the copied rows, in table order.
    const std::string manifest = s.box.ReadFile(std::string(StepsBox::kUpdateDir) + "/checksum.zarn");
    std::string expected;
    // The spaces make the search match a whole path field. If the line before ends with a newline
    // at 29, start is 30; a newline at 59 then gives 59 + 1 - 30 = 30 characters, newline
    // included. The first line has no newline before it, hence the npos case. updater and VERSION
    // are listed in the archive but get no line here.
    for (const char *name : {" zImage ", " rd.gz ", " grub_cksum.zarn "}) {
        auto at = manifest.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        auto start = manifest.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        expected += manifest.substr(start, manifest.find('\n', at) + 1 - start);
    }
    EXPECT_EQ(s.BootFile("checksum.zarn"), expected);
    EXPECT_EQ(s.BootFile("updater"), "<missing>\n");
    EXPECT_EQ(s.BootFile("grub_cksum.zarn"), "grub checksum new\n");
    EXPECT_EQ(s.box.ReadFile("/volume1/zarnb@ckup/grub_cksum.zarn"), "grub checksum old\n");
    // The backup is what was there: the manifest of the old partition too.
    EXPECT_TRUE(s.box.Exists("/volume1/zarnb@ckup/checksum.zarn"));
    // The logged command is matched in two halves because the test does not know the rest of the
    // directory name after "/tmp/updater.".
    EXPECT_TRUE(s.box.SyslogHas("checksum file updated by [/bin/cp -f /tmp/updater."));
    EXPECT_TRUE(s.box.SyslogHas("/checksum.zarn.tmp /tmp/bootmnt/checksum.zarn]"));
}

TEST_F(BootPatchFlow, TamperedFileFailsTheVerification)
{
    NewSystem();
    // Turns a fatal failure inside the block into the end of this test; tampering makes sense only
    // after a complete install.
    ASSERT_NO_FATAL_FAILURE(s.In([] {
        BootSteps steps(kUpd);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        steps.Backup();
        ASSERT_EQ(steps.Install(), 0);
    }));
    // conv=notrunc keeps the length, so the size still agrees with the manifest. The first byte of
    // the new rd.gz is its seed 'R', so writing X really changes the content.
    zarn::test::Must(zarn::test::OnPartition(s.box, StepsBox::kBootPartition,
                                             "printf X | dd of=rd.gz bs=1 seek=0 conv=notrunc 2>/dev/null"),
                     "tamper with rd.gz");
    // A new BootSteps under a new mount: Verify and Restore have to work from what is on disk,
    // after another Init, and not from the state of the object that installed.
    s.In([] {
        BootSteps steps(kUpd);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        EXPECT_EQ(steps.Verify(), -1);
        EXPECT_EQ(steps.Restore(), 0);
    });
    EXPECT_TRUE(s.box.SyslogHas("ZARNBootVerifyPatch("));
    ExpectOldPartition();
}

TEST_F(BootPatchFlow, FailedInstallIsRestoredToExactlyTheOldFiles)
{
    // No line for rd.gz: zImage is already copied when the install stops.
    NewSystem({"zImage", "grub_cksum.zarn"});
    s.In([] {
        BootSteps steps(kUpd);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        steps.Backup();
        EXPECT_EQ(steps.Install(), -1);
        // The partition now mixes the new zImage with the old rd.gz, so the listing matches again
        // only if Restore puts the old kernel back.
        EXPECT_EQ(steps.Restore(), 0);
    });
    EXPECT_TRUE(s.box.SyslogHas("Fail to get checksum. [/bin/grep -i -E -- "));
    ExpectOldPartition();
}

TEST_F(BootPatchFlow, RollbackAfterInstallRemovesANewFileWithoutBackup)
{
    // On eMMC boot the system archive is copied: it is new on the partition.
    NewSystem();
    // The earlier names are repeated because an install stops at a file to be copied that has no
    // manifest line.
    s.UpdateFiles({{"hda1.tgz", Bytes(100000, 'h')}},
                  {"zImage", "rd.gz", "grub_cksum.zarn", "updater", "VERSION", "hda1.tgz"});
    ASSERT_NO_FATAL_FAILURE(s.In([] {
        // The third argument selects eMMC boot; the second, true in the small update test, stays
        // off.
        BootSteps steps(kUpd, false, true);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        steps.Backup();
        steps.Install();
        ASSERT_EQ(steps.Verify(), 0);
    }));
    // BootFile answers "<missing>\n" for an absent file. Without this check the rollback could
    // pass although the archive was never copied.
    EXPECT_NE(s.BootFile("hda1.tgz"), "<missing>\n");
    s.In([] {
        BootSteps steps(kUpd, false, true);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        EXPECT_EQ(steps.Restore(), 0);
    });
    EXPECT_TRUE(s.box.SyslogHas("Removing file [/tmp/bootmnt/hda1.tgz], result[0]"));
    ExpectOldPartition();
}

TEST_F(BootPatchFlow, MissingKernelStopsTheInitialisation)
{
    NewSystem();
    s.box.Remove(std::string(StepsBox::kUpdateDir) + "/zImage");
    s.In([] {
        BootSteps steps(kUpd);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        EXPECT_EQ(steps.Init(), -1);
    });
    EXPECT_TRUE(s.box.SyslogHas("Lake of zImage for upgrade"));
    ExpectOldPartition();
}

TEST_F(BootPatchFlow, FailedBackupLeavesThePartitionAlone)
{
    NewSystem();
    // The update directory is on this volume too, so NewSystem has to write its files before the
    // remount.
    zarn::test::Must(s.box.Sh("mount -o remount,ro /volume1"), "volume read-only");
    s.In([] {
        BootSteps steps(kUpd);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        EXPECT_EQ(steps.Backup(), -1);
    });
    EXPECT_TRUE(s.box.SyslogHas("fail to create zarnb@ckup."));
    ExpectOldPartition();
}

TEST_F(BootPatchFlow, SmallUpdateKeepsTheManifestAndSkipsTheLines)
{
    s.BootFiles({{"updater", "old updater\n"}}, false);
    // Just VERSION gets a line. A full install would stop at the first file to be copied, so
    // success shows that no lines are looked up.
    NewSystem({"VERSION"});
    const std::string manifest_before = s.BootFile("checksum.zarn");
    s.In([] {
        BootSteps steps(kUpd, true);
        UPDTScopedMount boot(UPDTScopedMount::kBoot);
        ASSERT_TRUE(boot.Mount());
        steps.Init();
        EXPECT_EQ(steps.Install(), 0);
    });
    EXPECT_EQ(s.BootFile("checksum.zarn"), manifest_before);
    // The old updater was put there above, so its absence now is the work of the install.
    EXPECT_EQ(s.BootFile("updater"), "<missing>\n");
    EXPECT_EQ(s.BootFile("grub_cksum.zarn"), "grub checksum new\n");
    EXPECT_FALSE(s.box.SyslogHas("checksum generated by"));
    EXPECT_TRUE(s.NothingMounted());
}

TEST_F(BootPatchFlow, UnreadableVersionRecordStopsTheInstallBeforeAnyFile)
{
    const std::string archive = std::string(StepsBox::kUpdateDir) + "/VERSION";
    struct Case {
        const char *what;
        const char *path; // file made unreadable for the record
        std::string content;
        // What Install must return. Codes 6 and 8 share one log text, as do 7 and 9, so the code
        // is what tells the two failures of one side apart.
        int code;
        const char *log;
    } cases[] = {
        {"system VERSION invalid", "/etc.defaults/VERSION", VersionFile::OfSystem(0).Without("productversion").Text(),
         6, "Failed to get sys (/) info"},
        {"system model missing", "/etc.defaults/zarninfo.conf", "os_name=\"NXM\"\n", 8, "Failed to get sys (/) info"},
        {"archive VERSION missing", nullptr, "", 7, "Failed to get patch (/volume1/upd@te) info"},
        {"archive model missing", "/volume1/upd@te/VERSION",
         VersionFile::OfSystem(7400).Without("productversion").Text(), 9, "Failed to get patch (/volume1/upd@te) info"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both calls undo the previous round: a system record spoiled by an earlier case would
        // otherwise fail first and hide the archive cases.
        s.box.LayOutSystem();
        NewSystem();
        // A null path means that the archive's VERSION is deleted instead of overwritten.
        if (c.path) s.box.WriteFile(c.path, c.content);
        else s.box.Remove(archive);
        s.In([&] {
            BootSteps steps(kUpd);
            UPDTScopedMount boot(UPDTScopedMount::kBoot);
            ASSERT_TRUE(boot.Mount());
            // Init succeeds even with a bad record; the records stop the process in Install.
            EXPECT_EQ(steps.Init(), 0);
            EXPECT_EQ(steps.Install(), c.code);
        });
        EXPECT_TRUE(s.box.SyslogHas(c.log));
        ExpectOldPartition();
        EXPECT_FALSE(s.box.Exists("/tmp/checksum.zarn.tmp")) << "nothing done before the records";
    }
}

TEST_F(BootPatchFlow, FileRemovalMountsAndUnmountsItself)
{
    s.BootFiles({{"i211Tools.tgz", "tools\n"}}, false);
    s.In([] {
        BootSteps steps(kUpd);
        EXPECT_EQ(UPDTBootFileRemove("i211Tools.tgz"), 0);
        // This name was never put on the partition: removing an absent file counts as success.
        EXPECT_EQ(UPDTBootFileRemove("i211-tools.txz"), 0);
    });
    EXPECT_EQ(s.BootFile("i211Tools.tgz"), "<missing>\n");
    EXPECT_TRUE(s.NothingMounted());
    // The mount point is taken: the removal cannot mount and says so.
    auto m = s.box.Sh("mkdir -p /tmp/bootmnt && mount -t tmpfs none /tmp/bootmnt"); ASSERT_EQ(m.status, 0) << m.err;
    s.In([] {
        BootSteps steps(kUpd);
        EXPECT_EQ(UPDTBootFileRemove("i211Tools.tgz"), -1);
        // Read while steps is still alive. A unit given back twice by the failed removal would
        // show as another value.
        EXPECT_EQ(BootLockValue(), 1);
    });
    // Someone else's mount stays, and no lock unit is given back twice.
    EXPECT_EQ(s.box.Sh("grep -q ' /tmp/bootmnt tmpfs ' /proc/mounts").status, 0) << "a foreign mount was taken away";
    s.box.Sh("umount /tmp/bootmnt 2>/dev/null");
    EXPECT_TRUE(s.box.SyslogHas("Failed to mount boot partition"));
}

// The eMMC's boot files are mounted for their scope and unmounted at its
// end, also when an earlier run left them mounted; a failed mount is said.
TEST_F(BootPatchFlow, EmmcScopeUnmountsWhoeverMounted)
{
    // The device is added further down, so this mount has to fail, and the end of the scope must
    // cope with a mount that never happened.
    s.In([] {
        UPDTScopedMount emmc(UPDTScopedMount::kEmmc);
        EXPECT_FALSE(emmc.Mount());
    });
    EXPECT_TRUE(s.box.SyslogHas("Fail to mount volume [" UPDT_EMMC_BOOT_DEVICE "] on [" UPDT_BOOT_MOUNT "]"));
    EXPECT_TRUE(s.NothingMounted());

    s.box.AddBlockDevice(UPDT_EMMC_BOOT_DEVICE, 16ull << 20, "ext2");
    // The marker tells the mounted device from an empty mount point directory, which would also
    // exist.
    zarn::test::Must(zarn::test::OnPartition(s.box, UPDT_EMMC_BOOT_DEVICE, "touch emmc"), "eMMC marker");
    s.In([] {
        UPDTScopedMount emmc(UPDTScopedMount::kEmmc);
        EXPECT_TRUE(emmc.Mount());
        EXPECT_EQ(::access(UPDT_BOOT_MOUNT "/emmc", F_OK), 0);
    });
    EXPECT_TRUE(s.NothingMounted());

    // Mounted by hand, without the class. Mount still has to return true and the end of the scope
    // has to unmount it, unlike the foreign tmpfs above, which the file removal leaves in place.
    zarn::test::Must(s.box.Sh("mkdir -p " UPDT_BOOT_MOUNT " && mount " UPDT_EMMC_BOOT_DEVICE " " UPDT_BOOT_MOUNT),
                     "an earlier run's mount");
    s.In([] {
        UPDTScopedMount emmc(UPDTScopedMount::kEmmc);
        EXPECT_TRUE(emmc.Mount());
        EXPECT_EQ(::access(UPDT_BOOT_MOUNT "/emmc", F_OK), 0);
    });
    EXPECT_TRUE(s.box.SyslogHas("root [" UPDT_EMMC_BOOT_DEVICE "] is already mounted on [" UPDT_BOOT_MOUNT "]"));
    EXPECT_TRUE(s.NothingMounted());
}

} // namespace
