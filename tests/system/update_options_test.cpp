// The update road's options and the side files of the update directory,
// with the real updater on a simulated appliance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/sample_archive.h"
#include "system/update_road_fixture.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;
using zarn::test::kExtracting;
using zarn::test::kFlashRecords;
using zarn::test::kWholeRoad;
using zarn::test::Must;
using zarn::test::Road;
using zarn::test::SampleArchive;

constexpr const char kDir[] = "/volume1/upd@te";
constexpr const char kFlag[] = "/proc/sys/kernel/zarn_install_flag";
constexpr const char kMakeManifest[] = "/usr/lib/zarn-test/make_manifest";

// Nothing staged on the volume: the post-action goes from C:0 to C:100.
const std::vector<std::string> kUnstagedRoad = {"A:10", "P:0",  "P:10", "P:30", "P:40",  "P:60", "P:70",
                                                "P:80", "P:90", "P:100", "C:0", "C:100", "R:0"};
// Every record of such a road; the final record is written twice.
const std::vector<std::string> kUnstagedWholeRoad = Road({kFlashRecords, zarn::test::kUnstagedPostAction});

// Remakes the update directory's manifest over the archive's files and
// these; as in the sample archive, "vender" also has a line under the boot
// partition's name "vendor".
void Remanifest(const Appliance &box, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> files{"zImage",  "rd.gz", "vender", "grub_cksum.zarn", "updater",
                                   "VERSION", "ZarnBootLoader.efi", "GRUB_VER", "bios.ROM", "hda1.tgz"};
    files.insert(files.end(), extra.begin(), extra.end());
    zarn::test::WriteArchiveManifest(box, kDir, files);
}

std::string Md5(const Appliance &box, const std::string &path)
{
    auto r = box.Sh("md5sum '" + path + "'");
    Must(r, "md5sum " + path);
    return r.out.substr(0, 32);
}

// Whether a directory's manifest verifies, checked from outside the updater.
bool Verifies(const Appliance &box, const std::string &dir) { return box.Run({kMakeManifest, "--check", dir}).status == 0; }

// Whether a shell test holds on a partition, mounted read-only at a point of
// its own; throws when the partition cannot be mounted.
bool HoldsOn(const Appliance &box, const std::string &device, const std::string &test)
{
    const auto r = zarn::test::OnPartition(box, device, test + " || exit 1", true);
    if (r.status == zarn::test::kNotMounted) throw std::runtime_error("mount " + device + ": " + r.err);
    return r.status == 0;
}

// Whether the manifest of a directory on a partition (its top by default)
// verifies.
bool VerifiesOn(const Appliance &box, const std::string &device, const std::string &dir = "")
{
    return HoldsOn(box, device, std::string(kMakeManifest) + " --check \"$m" + (dir.empty() ? "" : "/" + dir) + "\"");
}

// Names created in a directory of the appliance while it is watched: what
// the updater made, even when it removed it again before its end.
class CreatedNames {
public:
    explicit CreatedNames(const std::string &host_dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (!fd_ || ::inotify_add_watch(fd_.get(), host_dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on " + host_dir);
    }

    std::set<std::string> Names()
    {
        alignas(inotify_event) char buf[64 << 10];
        ssize_t n;
        while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify queue overflow");
                if (e->len) names_.insert(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names_;
    }

private:
    zarn::UniqueFd fd_;
    std::set<std::string> names_;
};

class UpdateOptions : public zarn::test::UpdateRoad {
protected:
    // The updatable appliance, and the install flag made a
    // FIFO held open here: every write the kernel file would get is kept in
    // order, where a plain file shows only the last one.
    void Lay(const SampleArchive &spec = {})
    {
        Prepare(spec);
        const std::string flag = box.Path(kFlag);
        ::unlink(flag.c_str());
        if (::mkfifo(flag.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + flag);
        flag_.reset(::open(flag.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!flag_) throw std::runtime_error("open " + flag);
    }

    // The writes to the install flag so far.
    std::string FlagWrites()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(flag_.get(), buf, sizeof buf)) > 0) flag_writes_.append(buf, static_cast<size_t>(n));
        return flag_writes_;
    }

    // The lock's unit is back and every raise of the install flag was
    // followed by its lowering, none of them doubled. The kernel undoes the
    // updater's semaphore operations when it ends, so only the flag's
    // writes show a release made twice.
    void ExpectBootLockGivenBack()
    {
        InAppliance(box, [] { EXPECT_EQ(zarn::test::BootLockValue(), 1); });
        const std::string writes = FlagWrites();
        EXPECT_TRUE(std::regex_match(writes, std::regex("(10)+"))) << "install flag writes: " << writes;
    }

    bool SystemPartitionHas(const std::string &rel) const { return HoldsOn(box, "/dev/md0", "[ -e '" + rel + "' ]"); }

    zarn::UniqueFd flag_;
    std::string flag_writes_;
};

// -r: the boot files go on without their manifest lines and without a
// check, only the SAS firmware tool reaches the volume, and the migration
// backup runs only when -i asks for it.
struct SmallCase {
    const char *name;
    std::vector<std::string> args;
    bool migration_backup;
    friend void PrintTo(const SmallCase &c, std::ostream *os) { *os << c.name; }
};

class SmallUpdate : public UpdateOptions, public ::testing::WithParamInterface<SmallCase> {};

TEST_P(SmallUpdate, InstallsUncheckedBootFilesAndCopiesOnlyTheSasTool)
{
    Lay();
    box.WriteFile(std::string(kDir) + "/sas_fw_upgrade_tool/flash", "new tool\n", 0755);
    // The tool is listed like every file that the migration backup takes.
    Remanifest(box, {"sas_fw_upgrade_tool/flash"});
    box.WriteFile("/volume1/sas_fw_upgrade_tool/flash", "old tool\n");
    box.WriteFile("/volume1/sas_fw_upgrade_tool/stale", "only in the old tool\n");
    const std::string kernel = Md5(box, std::string(kDir) + "/zImage");
    CreatedNames created(box.Path("/volume1"));

    auto r = Update(GetParam().args);
    ASSERT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(LastRecord(), "R:0:");
    ExpectInOrder(kUnstagedRoad);
    ExpectWholeRoad(kUnstagedWholeRoad);

    // The new kernel is in place under the partition's old manifest, which
    // no longer matches it: a check would have failed the run.
    const std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
    EXPECT_NE(boot.find(kernel + "  ./zImage\n"), std::string::npos) << boot;
    const auto manifest_line = [](const std::string &listing) {
        const auto at = listing.find("  ./checksum.zarn\n");
        return at == std::string::npos ? std::string() : listing.substr(at - 32, 32);
    };
    EXPECT_EQ(manifest_line(boot), manifest_line(boot_before));
    EXPECT_FALSE(VerifiesOn(box, "/dev/zarnboot2"));
    EXPECT_FALSE(box.SyslogHas("checksum generated by"));
    EXPECT_FALSE(box.SyslogHas("failed to verify images"));

    // Nothing staged but the tool, which replaced the old one whole.
    EXPECT_FALSE(box.Exists("/volume1/ZarnUpgrade.tar"));
    EXPECT_FALSE(box.Exists("/volume1/ZarnUpgrade.tar.gz"));
    EXPECT_FALSE(box.Exists("/volume1/checksum.zarn"));
    EXPECT_TRUE(box.Exists(std::string(kDir) + "/hda1.tgz"));
    EXPECT_EQ(box.ReadFile("/volume1/sas_fw_upgrade_tool/flash"), "new tool\n");
    EXPECT_FALSE(box.Exists("/volume1/sas_fw_upgrade_tool/stale"));
    EXPECT_TRUE(box.Exists(std::string(kDir) + "/sas_fw_upgrade_tool/flash")) << "copied, not moved";

    // The boot files were still backed up, and the backup went at the end.
    EXPECT_EQ(created.Names().count("zarnb@ckup"), 1u);
    EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup"));

    const bool backup = GetParam().migration_backup;
    EXPECT_EQ(box.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."),
              backup);
    EXPECT_EQ(SystemPartitionHas(".zarn/patch"), backup);
    if (backup) {
        EXPECT_TRUE(VerifiesOn(box, "/dev/md0", ".zarn/patch"));
        EXPECT_TRUE(SystemPartitionHas(".zarn/patch/zImage"));
        EXPECT_TRUE(SystemPartitionHas(".zarn/patch/sas_fw_upgrade_tool/flash"));
        EXPECT_FALSE(SystemPartitionHas(".zarn/patch/hda1.tgz"));
    }
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    ExpectBootLockGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Options, SmallUpdate,
                         ::testing::Values(SmallCase{"DashR", {"-r", "/volume1"}, false},
                                           SmallCase{"DashRDashI", {"-r", "/volume1", "-i"}, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// -r: a SAS firmware tool that cannot be copied is only logged, with the
// command that failed.
TEST_F(UpdateOptions, SmallUpdateLogsTheFailedSasToolCopy)
{
    Lay();
    box.WriteFile(std::string(kDir) + "/sas_fw_upgrade_tool/flash", "new tool\n", 0755);
    Remanifest(box, {"sas_fw_upgrade_tool/flash"});
    // An immutable old tool can be neither removed nor copied into.
    box.MakeDir("/volume1/sas_fw_upgrade_tool");
    ASSERT_EQ(box.Sh("chattr +i /volume1/sas_fw_upgrade_tool").status, 0);
    auto r = Update({"-r", "/volume1"});
    box.Sh("chattr -i /volume1/sas_fw_upgrade_tool");
    EXPECT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(LastRecord(), "R:0:");
    const std::string copy =
        std::string("/bin/cp -rf ") + kDir + "/sas_fw_upgrade_tool /volume1/sas_fw_upgrade_tool";
    EXPECT_TRUE(box.SyslogHas("): failed to execute cmd=[" + copy + "], ret = 1"));
    EXPECT_TRUE(box.SyslogHas(copy + " fail."));
    EXPECT_FALSE(box.Exists("/volume1/sas_fw_upgrade_tool/flash"));
}

// -g: no analysis (an older archive goes on), no backup of the boot files,
// nothing staged; with ".update_zarnboot1" the boot files also go onto the
// factory partition.
class GroupMode : public UpdateOptions, public ::testing::WithParamInterface<bool> {};

TEST_P(GroupMode, InstallsWithoutAnalysisOrBackup)
{
    const bool marker = GetParam();
    SampleArchive older;
    older.build = 7300; // the analysis would refuse it as a downgrade
    Lay(older);
    box.WriteFile(std::string(kDir) + "/grub.conf", "menuentry \"NXM\" {\n\tlinux /zImage\n}\n");
    if (marker) box.WriteFile(std::string(kDir) + "/.update_zarnboot1", "");
    CreatedNames created(box.Path("/volume1"));

    auto r = Update({"-g"});
    ASSERT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(LastRecord(), "R:0:");
    ExpectInOrder(kUnstagedRoad);
    ExpectWholeRoad(kUnstagedWholeRoad);
    EXPECT_EQ(box.UpdateLog().find("Upgrade from version"), std::string::npos) << box.UpdateLog();
    EXPECT_EQ(created.Names().count("zarnb@ckup"), 0u) << "the boot files were backed up";

    // Installed and checked.
    EXPECT_TRUE(VerifiesOn(box, "/dev/zarnboot2"));

    const std::string factory = zarn::test::PartitionListing(box, "/dev/zarnboot1");
    for (const char *file : {"rd.gz", "zImage", "grub.conf"}) {
        const std::string at = std::string(file) == "grub.conf" ? "EFI/boot/grub.conf" : file;
        const bool copied = factory.find(Md5(box, std::string(kDir) + "/" + file) + "  ./" + at + "\n") !=
                            std::string::npos;
        EXPECT_EQ(copied, marker) << file << "\n" << factory;
    }

    EXPECT_FALSE(box.Exists("/volume1/ZarnUpgrade.tar"));
    EXPECT_FALSE(box.Exists("/volume1/ZarnUpgrade.tar.gz"));
    EXPECT_TRUE(box.Exists(std::string(kDir) + "/hda1.tgz"));
    EXPECT_FALSE(SystemPartitionHas(".zarn/patch")) << "no migration backup in group mode";
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    ExpectBootLockGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Options, GroupMode, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "WithZarnboot1Marker" : "WithoutMarker"; });

TEST_F(UpdateOptions, GroupModeEndsAtTheFirstFailedVerificationWithoutRollback)
{
    Lay();
    // A ramdisk that its manifest line does not describe: the boot
    // partition cannot verify once it is installed.
    box.WriteFile(std::string(kDir) + "/rd.gz", "not the ramdisk the manifest describes\n");
    const std::string ramdisk = Md5(box, std::string(kDir) + "/rd.gz");

    auto r = Update({"-g"});
    EXPECT_EQ(r.status, 21) << Seen();
    EXPECT_EQ(LastRecord(), "P:-21:");
    ExpectInOrder({"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:-21"});
    ExpectWholeRoad({"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:-21"});
    EXPECT_EQ(LastLogText(), "Failed to accomplish the update! (errno = 21)");
    EXPECT_TRUE(box.SyslogHas("failed to verify images, retry 0"));
    EXPECT_FALSE(box.SyslogHas("failed to verify images, retry 1")) << "group mode tried again";

    // Nothing rolled back: the partition keeps what was installed.
    EXPECT_FALSE(box.SyslogHas("Restoring ["));
    const std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
    EXPECT_NE(boot.find(ramdisk + "  ./rd.gz\n"), std::string::npos) << boot;
    EXPECT_EQ(zarn::test::PartitionListing(box, "/dev/zarnboot1"), factory_before);
    EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup"));
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    ExpectBootLockGivenBack();
}

// -x extracts the system archive even where the volume is too full for the
// updater to choose it; without -x such a volume gets the archive moved.
struct ExtractCase {
    const char *name;
    std::vector<std::string> args;
    const char *staged;
    const char *not_staged;
    friend void PrintTo(const ExtractCase &c, std::ostream *os) { *os << c.name; }
};

class ExtractFlag : public UpdateOptions, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractFlag, DecidesHowTheSystemArchiveIsStagedOnANearlyFullVolume)
{
    Lay();
    const std::string archive = Md5(box, std::string(kDir) + "/hda1.tgz");
    // About 6 MB left: less than the extracted system (1 MB) and 10 MB spare.
    Must(box.Sh("set -e; avail=$(df -k --output=avail /volume1 | tail -1); "
                "fallocate -l $(( (avail - 6000) * 1024 )) /volume1/filler"),
         "fill /volume1");

    auto r = Update(GetParam().args);
    ASSERT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(LastRecord(), "R:0:");
    ExpectInOrder(zarn::test::kFullRoad);
    ExpectWholeRoad(kWholeRoad);

    const std::string staged = std::string("/volume1/") + GetParam().staged;
    ASSERT_TRUE(box.Exists(staged));
    EXPECT_FALSE(box.Exists(std::string("/volume1/") + GetParam().not_staged));
    if (std::string(GetParam().staged) == "ZarnUpgrade.tar") {
        auto release = box.Sh("tar -xOf " + staged + " ./etc/release");
        EXPECT_EQ(release.out, "7400\n") << release.err;
    } else {
        EXPECT_EQ(Md5(box, staged), archive);
        EXPECT_TRUE(box.SyslogHas("Require 11264 KB > free space"));
    }
    // Its manifest line, with the name as staged, verifies.
    EXPECT_NE(box.ReadFile("/volume1/checksum.zarn").find(std::string(" ") + GetParam().staged + " "),
              std::string::npos);
    EXPECT_TRUE(Verifies(box, "/volume1"));
    ExpectBootLockGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Options, ExtractFlag,
    ::testing::Values(ExtractCase{"WithoutDashX", {}, "ZarnUpgrade.tar.gz", "ZarnUpgrade.tar"},
                      ExtractCase{"WithDashX", {"-x"}, "ZarnUpgrade.tar", "ZarnUpgrade.tar.gz"}),
    [](const auto &info) { return std::string(info.param.name); });

// The archive's boot-loader script runs from the update directory, its
// failure does not stop the update, and its absence is logged.
struct ScriptCase {
    const char *name;
    bool shipped;
    std::vector<std::string> args;
    const char *calls; // what the script recorded
    friend void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }
};

class BootLoaderScript : public UpdateOptions, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BootLoaderScript, RunsFromTheUpdateDirectoryAndItsFailureIsIgnored)
{
    Lay();
    if (GetParam().shipped) {
        // Run with the boot partitions unmounted: the lock is free then.
        // The script reads the lock's value with the system's ipcs.
        const std::string lock_key = [] {
            char key[16];
            std::snprintf(key, sizeof key, "0x%08x", ZARN_BOOT_SEM_KEY);
            return std::string(key);
        }();
        box.WriteFile(std::string(kDir) + "/uboot_do_upd.sh",
                      "id=$(ipcs -s | awk '$1 == \"" + lock_key + "\" { print $2 }')\n"
                      "lock=$(ipcs -s -i \"$id\" | awk '$1 == \"0\" && NF == 5 { print $2 }')\n"
                      "echo \"args=[$*] cwd=[$(pwd)] lock=[$lock]\" >> /tmp/uboot.calls\n"
                      "exit 3\n",
                      0644);
    }
    auto r = Update(GetParam().args);
    ASSERT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_EQ(box.Exists("/tmp/uboot.calls") ? box.ReadFile("/tmp/uboot.calls") : "", GetParam().calls);
    EXPECT_EQ(box.SyslogHas("Skip bootloader update, no uboot_do_upd.sh exists"), !GetParam().shipped);
    ExpectBootLockGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Options, BootLoaderScript,
    ::testing::Values(ScriptCase{"Shipped", true, {}, "args=[] cwd=[/volume1/upd@te] lock=[1]\n"},
                      ScriptCase{"ShippedInGroupMode", true, {"-g"}, "args=[-g] cwd=[/volume1/upd@te] lock=[1]\n"},
                      ScriptCase{"Absent", false, {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Whatever the road's end, the boot-device lock and the install flag are
// given back: by the failure roads that unmount, and by the rollback.
struct LockCase {
    const char *name;
    std::function<void(const Appliance &)> setup;
    std::vector<std::string> args;
    int status;
    const char *last_record;
    std::vector<std::string> road; // every record written
    friend void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }
};

class BootLockAtTheEnd : public UpdateOptions, public ::testing::WithParamInterface<LockCase> {};

TEST_P(BootLockAtTheEnd, IsGivenBack)
{
    Lay();
    GetParam().setup(box);
    auto r = Update(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << Seen();
    EXPECT_EQ(LastRecord(), GetParam().last_record);
    ExpectWholeRoad(GetParam().road);
    if (GetParam().status == 0) {
        EXPECT_EQ(LastLogText(),
                  "Congratulations!! The update has been completed!! Do configupdate when next bootup.");
    } else {
        EXPECT_EQ(LastLogText(),
                  "Failed to accomplish the update! (errno = " + std::to_string(GetParam().status) + ")");
    }
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    ExpectBootLockGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, BootLockAtTheEnd,
    ::testing::Values(
        LockCase{"Success", [](const Appliance &) {}, {}, 0, "R:0:", kWholeRoad},
        // A volume where the backup directory cannot be made.
        LockCase{"BackupFails",
                 [](const Appliance &box) { box.Sh("mount -o remount,ro /volume1"); },
                 {},
                 15,
                 "P:-15:",
                 {"A:10", "P:0", "P:10", "P:30", "P:-15"}},
        // A system archive the decompressor refuses, listed correctly.
        LockCase{"StagingFailsAndRollsBack",
                 [](const Appliance &box) {
                     box.WriteFile(std::string(kDir) + "/hda1.tgz", "this is not xz data\n");
                     Remanifest(box);
                 },
                 {"-x"},
                 26,
                 "C:-26:",
                 Road({kFlashRecords, {"C:0", kExtracting, "C:-26"}})}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
