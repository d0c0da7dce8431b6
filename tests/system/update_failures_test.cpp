// Failures of the update road from the flash phase on, each caused for real
// in the sandbox: the exit status, the last progress record, the update
// log's last line and what the road leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/sample_archive.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::Appliance;
using zarn::test::SampleArchive;
using zarn::test::kExtracting;
using zarn::test::kFlashRecords;
using zarn::test::kFullRoad;
using zarn::test::kWholeRoad;
using zarn::test::Must;
using zarn::test::NothingMounted;
using zarn::test::OnPartition;
using zarn::test::Road;
using zarn::test::UpdateRoad;

constexpr const char kSuccessLine[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// What a run must leave behind.
enum class Undo {
    kUntouched,  // the boot device as before the run
    kRestored,   // the boot partition back from the backup; the backup stays
    kRolledBack, // the rollback road: boot partition back, staged files and backup gone
    kUpdated,    // the update went through
};

struct FailureCase {
    std::string name;
    SampleArchive archive;
    std::function<void(Appliance &)> cause;
    std::string cause_logged; // syslog text that shows the cause struck
    int status;
    std::string record;
    std::vector<std::string> road; // every record written
    Undo undo;
    bool flash = true; // false: the archive asks to skip the flash phase
    std::vector<std::string> args = {};
    std::string never_logged = {}; // syslog text the run must not reach
};

// The boot-loader script of the archive runs between the removal of the
// network tools and the mount of the flash phase: one that leaves a file
// where the boot partition's mount point must be.
void MountPointTakenByAFile(Appliance &box)
{
    box.WriteFile("/volume1/upd@te/uboot_do_upd.sh", "rm -rf /tmp/bootmnt\necho leftover > /tmp/bootmnt\n");
}

// A manifest line whose sample sum is wrong for rd.gz: nothing reads the sum
// before the installed files are verified against it.
void WrongRamdiskSum(Appliance &box)
{
    Must(box.Sh("set -e; cd /volume1/upd@te; "
                "awk '$3 == \"rd.gz\" { $5 = $5 + 1 } { print }' checksum.zarn > m; mv m checksum.zarn; "
                "grep -q ' rd.gz ' checksum.zarn"),
         "manifest");
}

// The archive's manifest lists every file but the ramdisk.
void RamdiskLineMissing(Appliance &box)
{
    Must(box.Sh("set -e; cd /volume1/upd@te; "
                "awk '$3 != \"rd.gz\"' checksum.zarn > m; mv m checksum.zarn; ! grep -q ' rd.gz ' checksum.zarn"),
         "manifest");
}

// No room left on the factory partition for the new boot loader.
void FactoryPartitionFull(Appliance &box)
{
    Must(OnPartition(box, "/dev/zarnboot1", "dd if=/dev/zero of=filler bs=64k 2>/dev/null || true"),
         "fill factory partition");
}

// A firmware image larger than the 48 MB boot partition: the copy fills the
// partition and fails.
SampleArchive OversizedFirmwareImage()
{
    SampleArchive a;
    a.bios_bytes = 49u << 20;
    return a;
}
// A system older than the board's current firmware, which a small update
// (no version analysis) brings a new image; the board would have RC power
// switched on for the flash.
void OldFirmwareWithRcPowerOff(Appliance &box)
{
    box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile::OfSystem(3000).Text());
    box.WriteFile("/etc/zarninfo.conf", "enableRCPower=\"no\"\n");
}

// A system old enough to need the archive's boot loader, and an archive
// that lists the loader but lacks it.
void OldSystemAndNoLoader(Appliance &box)
{
    box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile::OfSystem(5598).Text());
    box.Remove("/volume1/upd@te/ZarnBootLoader.efi");
}

// A second-revision board needs "bios_r2.ROM", which the archive lacks.
void SecondRevisionBoard(Appliance &box) { box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "r2\n"); }

// The system partition holds no file system: the migration backup cannot
// mount it.
void SystemPartitionWiped(Appliance &box)
{
    Must(box.Sh("dd if=/dev/zero of=/dev/md0 bs=1M count=4 conv=fsync 2>/dev/null"), "wipe /dev/md0");
}

void DualHead(Appliance &box)
{
    const std::string conf = box.ReadFile("/etc.defaults/zarninfo.conf");
    box.WriteFile("/etc.defaults/zarninfo.conf", conf + "support_dual_head=\"yes\"\n");
}

void NoFlashUpdate(Appliance &box) { box.WriteFile("/volume1/upd@te/noflashupdate", ""); }

// A system archive that the decompressor refuses, listed correctly in the
// manifest.
void CorruptSystemArchive(Appliance &box)
{
    box.WriteFile("/volume1/upd@te/hda1.tgz", "this is not xz data\n");
    zarn::test::WriteArchiveManifest(box, "/volume1/upd@te",
                                     {"zImage", "rd.gz", "vender", "grub_cksum.zarn", "updater", "VERSION",
                                      "ZarnBootLoader.efi", "bios.ROM", "hda1.tgz"});
}

// The flash phase's records up to and with `last`.
std::vector<std::string> FlashUpTo(const std::string &last)
{
    const auto end = std::find(kFlashRecords.begin(), kFlashRecords.end(), last);
    return {kFlashRecords.begin(), end == kFlashRecords.end() ? end : end + 1};
}

SampleArchive BigRamdisk()
{
    // The 48 MB boot partition holds the old 28 MB ramdisk, not a 56 MB one.
    SampleArchive a;
    a.ramdisk_bytes = 56u << 20;
    return a;
}

std::vector<FailureCase> Cases()
{
    return {
        {"BootFileBackupOnAReadOnlyVolume", {},
         [](Appliance &box) { Must(box.Sh("mount -o remount,ro /volume1"), "volume read-only"); },
         "fail to create zarnb@ckup.", 15, "P:-15:", Road({FlashUpTo("P:30"), {"P:-15"}}), Undo::kUntouched},
        {"BootPartitionTooSmallForTheRamdisk", BigRamdisk(), nullptr, "failed to install images", 16, "P:-16:",
         Road({FlashUpTo("P:40"), {"P:-16"}}), Undo::kRestored},
        {"BootPartitionMountPointIsAFile", {}, MountPointTakenByAFile, "fail to unlock boot partition", 21,
         "P:-21:", {"A:10", "P:0", "P:-21"}, Undo::kUntouched},
        // Found before the first boot file is copied, not by five rounds of
        // verifying.
        {"ArchiveManifestWithoutTheRamdiskLine", {}, RamdiskLineMissing,
         "Fail to get checksum. [/bin/grep -a -i -E -- ", 16, "P:-16:", Road({FlashUpTo("P:40"), {"P:-16"}}),
         Undo::kRestored, true, {}, "is being copied"},
        // Five rounds of installing and verifying, 5 s of settling each.
        {"InstalledFilesNeverVerify", {}, WrongRamdiskSum, "failed to verify images, retry 4", 21, "P:-21:",
         Road({FlashUpTo("P:40"), {"P:60", "P:60", "P:60", "P:60", "P:60", "P:-21"}}), Undo::kRolledBack},
        {"FactoryPartitionFull", {}, FactoryPartitionFull, "fail to upgrade factory partition", 21, "P:-21:",
         Road({FlashUpTo("P:80"), {"P:-21"}}), Undo::kRolledBack},
        {"BootLoaderMissingForAnOldSystem", {}, OldSystemAndNoLoader, "fail to upgrade factory partition", 21,
         "P:-21:", Road({FlashUpTo("P:80"), {"P:-21"}}), Undo::kRolledBack, true, {"-r", "/volume1"}},
        {"FirmwareImageMissingForTheBoard", {}, SecondRevisionBoard, "fail to upgrade BIOS", 21, "P:-21:",
         Road({FlashUpTo("P:80"), {"P:-21"}}), Undo::kRolledBack},
        {"FirmwareImageCopyFillsTheBootPartition", OversizedFirmwareImage(), OldFirmwareWithRcPowerOff,
         "Failed to move bios rom", 21, "P:-21:", Road({FlashUpTo("P:80"), {"P:-21"}}), Undo::kRolledBack, true,
         {"-r", "/volume1"}},
        {"MigrationBackupFailsOnDualHead", {},
         [](Appliance &box) {
             SystemPartitionWiped(box);
             DualHead(box);
         },
         "Failed to backup image", 61, "C:-61:", Road({kFlashRecords, {"C:0", "C:-61"}}), Undo::kRolledBack},
        {"MigrationBackupFailsOnSingleHead", {}, SystemPartitionWiped, "fail to mount root partition at /tmpRoot", 0,
         "R:0:", kWholeRoad, Undo::kUpdated},
        {"NoFlashMigrationBackupFailsOnDualHead", {},
         [](Appliance &box) {
             NoFlashUpdate(box);
             SystemPartitionWiped(box);
             DualHead(box);
         },
         "Failed to backup image", 61, "C:-61:", {"C:0", "C:-61"}, Undo::kUntouched, false},
        {"NoFlashStagingFails", {},
         [](Appliance &box) {
             NoFlashUpdate(box);
             CorruptSystemArchive(box);
         },
         "Fail to move/extract hda1 and packages!!", 26, "C:-26:", {"C:0", kExtracting, "C:-26"}, Undo::kUntouched,
         false},
    };
}

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class UpdateFailure : public UpdateRoad, public ::testing::WithParamInterface<FailureCase> {
protected:
    // The boot partition as before; the update's "vender" may stay beside
    // the restored "vendor", as the restore goes by the partition's names.
    void ExpectBootPartitionRestored(bool vender_may_stay) const
    {
        std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
        const std::string line = "  ./vender\n";
        if (const auto at = boot.find(line); vender_may_stay && at != std::string::npos && at >= 32)
            boot.erase(at - 32, 32 + line.size());
        EXPECT_EQ(boot, boot_before) << "boot partition not restored";
    }

    void ExpectNothingStaged() const
    {
        for (const char *name : {"/volume1/ZarnUpgrade.tar", "/volume1/ZarnUpgrade.tar.gz", "/volume1/checksum.zarn",
                                 "/volume1/.zarn/patch"})
            EXPECT_FALSE(box.Exists(name)) << name << " left on the volume";
    }
};

TEST_P(UpdateFailure, EndsWithItsStatusAndUndoesWhatItDid)
{
    const FailureCase &c = GetParam();
    Prepare(c.archive);
    if (c.cause) c.cause(box);
    boot_before = zarn::test::PartitionListing(box, "/dev/zarnboot2");
    factory_before = zarn::test::PartitionListing(box, "/dev/zarnboot1");

    auto r = Update(c.args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << Seen();
    EXPECT_EQ(LastRecord(), c.record);
    // Up to the failure the road keeps its order; the failure's record ends it.
    std::vector<std::string> road(kFullRoad.begin(), kFullRoad.end() - 1);
    road.push_back(c.record.substr(0, c.record.size() - 1));
    ExpectInOrder(road);
    ExpectWholeRoad(c.road);
    EXPECT_TRUE(box.SyslogHas(c.cause_logged)) << "the cause did not strike: " << c.cause_logged;
    if (!c.never_logged.empty()) {
        EXPECT_FALSE(box.SyslogHas(c.never_logged)) << c.never_logged;
    }
    if (c.status == 0)
        EXPECT_NE(LastLogLine().find(std::string("\t") + kSuccessLine), std::string::npos) << LastLogLine();
    else
        EXPECT_NE(LastLogLine().find("\tFailed to accomplish the update! (errno = " + std::to_string(c.status) + ")"),
                  std::string::npos)
            << LastLogLine();
    if (!c.flash) {
        for (auto &rec : records) EXPECT_NE(rec[0], 'P') << "flash phase ran: " << Seen();
        EXPECT_FALSE(box.SyslogHas("Recover the RCpower setting")) << "a skipped flash phase was rolled back";
    }
    EXPECT_TRUE(NothingMounted(box));

    switch (c.undo) {
    case Undo::kUntouched:
        ExpectBootDeviceUntouched();
        break;
    case Undo::kRestored:
        ExpectBootPartitionRestored(false);
        EXPECT_EQ(zarn::test::PartitionListing(box, "/dev/zarnboot1"), factory_before);
        EXPECT_TRUE(box.Exists("/volume1/zarnb@ckup")) << "the backup goes only on the end road";
        break;
    case Undo::kRolledBack:
        ExpectBootPartitionRestored(true);
        ExpectNothingStaged();
        EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup"));
        break;
    case Undo::kUpdated:
        EXPECT_TRUE(box.Exists("/volume1/checksum.zarn"));
        EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup"));
        break;
    }
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "0") << "boot-device lock kept";
    // RC power is back as it was, whatever the failure.
    EXPECT_FALSE(box.Exists("/var/.updater_enable_rcpower"));
    const std::string board = box.ReadFile("/run/platform/zarnbios/log");
    EXPECT_EQ(Count(board, "control code=0x5500"), Count(board, "control code=0x5600")) << board;
}

INSTANTIATE_TEST_SUITE_P(Causes, UpdateFailure, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
