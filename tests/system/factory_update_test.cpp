// The factory partition update on the appliance's real factory partition
// (partition 1 of the boot device), with real cp and grep and the
// appliance's cksum, the steps called inside the appliance.
#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "updater_base.h"
#include "updater_factory.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::Appliance;
using zarn::test::RunOptions;
using zarn::test::InAppliance;
using zarn::test::RunResult;

constexpr const char kUpd[] = "/upd";

// Deterministic file content of n bytes that differs by tag.
std::string Blob(const std::string &tag, size_t n)
{
    std::string s;
    s.reserve(n);
    unsigned x = 2166136261u;
    for (char c : tag) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    return s;
}

class FactoryPartition : public ::testing::Test {
protected:
    void SetUp() override { Prepare(8ull << 20); }

    // The factory partition is /dev/zarnboot1, the first partition.
    void Prepare(std::uint64_t factory_bytes)
    {
        box.LayOutSystem(7321);
        box.AddBootDevice(factory_bytes, 8ull << 20);
        box.WriteFile("/proc/sys/kernel/zarn_install_flag", "0");
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-X100\n");
        box.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        box.MakeDir(kUpd);
    }

    void SetBuild(int build) { box.LayOutSystem(build); }

    // Runs a shell script in the factory partition, mounted elsewhere.
    std::string OnFactory(const std::string &script)
    {
        RunResult r = box.Sh("mkdir -p /mnt/f && mount /dev/zarnboot1 /mnt/f && cd /mnt/f && (" + script +
                             "); rc=$?; cd /; umount /mnt/f; exit $rc");
        EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
        return r.out;
    }
    // Every file on the factory partition with its digest, and the text of
    // the small ones.
    std::string FactoryState()
    {
        return OnFactory("find . -path ./lost+found -prune -o \\( -type f -o -type l \\) -print | sort | "
                         "while read f; do echo \"$f $(md5sum < \"$f\")\"; done");
    }
    std::string FactoryFile(const std::string &rel) { return OnFactory("cat '" + rel + "'"); }
    bool FactoryHas(const std::string &rel) { return OnFactory("test -e '" + rel + "' && echo y || true") == "y\n"; }

    // An update-directory file and its line for the archive's manifest.
    void ArchiveFile(const std::string &name, const std::string &content)
    {
        box.WriteFile(std::string(kUpd) + "/" + name, content);
        static const char kLine[] = "/tmp/.archive-line";
        ASSERT_NO_FATAL_FAILURE(InAppliance(box, [&] {
            char line[1024];
            ASSERT_EQ(ZARNCksumLineMake(kUpd, name.c_str(), line, sizeof line), 0) << name;
            zarn::test::WriteFile(kLine, line);
        }));
        lines[name] = box.ReadFile(kLine);
    }
    // The archive's manifest: the lines of the files, in the order given,
    // with lines that only an unanchored pattern would take for them.
    void WriteArchiveManifest(const std::vector<std::string> &order)
    {
        std::string m = "4242 10 rd.gz 20 30\n";
        for (auto &n : order) {
            m += "1111 99 " + n + ".old 120 40\n";
            m += "2222 99 old/" + n + " 120 40\n";
            m += lines[n];
        }
        box.WriteFile(std::string(kUpd) + "/checksum.zarn", m);
    }

    // The usual archive: a loader of version new_version (empty: no
    // version file) and its manifest line.
    void ArchiveWithLoader(const std::string &new_version)
    {
        ArchiveFile("ZarnBootLoader.efi", Blob("new loader", 70000));
        if (!new_version.empty()) box.WriteFile(std::string(kUpd) + "/GRUB_VER", "GRUB_VERSION=" + new_version + "\n");
        WriteArchiveManifest({"ZarnBootLoader.efi"});
    }
    // A factory partition with an old loader, its manifest and a version
    // file (empty: none).
    void PartitionWithLoader(const std::string &old_version)
    {
        std::string script = "mkdir -p EFI/boot && printf '%s' '" + Blob("old loader", 5000) +
                             "' > EFI/boot/ZarnBootLoader.efi && echo '1 5000 ZarnBootLoader.efi 5001 200' > "
                             "EFI/boot/checksum.zarn";
        if (!old_version.empty()) script += " && echo 'GRUB_VERSION=" + old_version + "' > GRUB_VER";
        OnFactory(script);
    }

    // Inside the appliance: in the update directory, with the options the
    // updater gives the steps.
    void EnterUpdateDir(bool group = false)
    {
        ASSERT_EQ(::chdir(kUpd), 0);
        std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", kUpd);
        run.options.group = group;
    }
    UPDTRun run;
    static constexpr int kAnyAbort = -1000;
    // The item update's bits.
    void ExpectItems(int bits)
    {
        InAppliance(box, [&] {
            ASSERT_NO_FATAL_FAILURE(EnterUpdateDir());
            EXPECT_EQ(UPDTFactoryItemsUpdate(run), bits);
        });
    }
    // The factory update's result and, unless any will do, its group-abort flag.
    void ExpectUpdate(int result, int abort = kAnyAbort, bool group = false)
    {
        InAppliance(box, [&] {
            ASSERT_NO_FATAL_FAILURE(EnterUpdateDir(group));
            int abort_flag = -1;
            EXPECT_EQ(UPDTFactoryUpdate(run, &abort_flag), result);
            if (abort != kAnyAbort) {
                EXPECT_EQ(abort_flag, abort);
            }
        });
    }
    // elsewhere: the run stands in "/", not in its update directory.
    void ExpectGroupCopy(int result, bool elsewhere = false)
    {
        InAppliance(box, [&] {
            ASSERT_NO_FATAL_FAILURE(EnterUpdateDir());
            if (elsewhere) {
                ASSERT_EQ(::chdir("/"), 0);
            }
            EXPECT_EQ(UPDTFactoryGroupCopy(run), result);
        });
    }
    // Nothing mounted at the mount point, the boot-device lock free again.
    void ExpectReleased()
    {
        EXPECT_EQ(box.Sh("grep -c ' /tmp/bootmnt ' /proc/mounts || true").out, "0\n");
        InAppliance(box, [] {
            int id = -1;
            ASSERT_TRUE(ZARNBootSemGet(&id));
            EXPECT_EQ(semctl(id, 0, GETVAL), 1);
        });
    }
    int CountSyslog(const std::string &fragment)
    {
        int n = 0;
        for (auto &l : box.Syslog()) n += l.find(fragment) != std::string::npos;
        return n;
    }

    Appliance box;
    std::map<std::string, std::string> lines;
};

TEST_F(FactoryPartition, NewerLoaderVersionCopiesOnlyTheLoaderAndItsManifest)
{
    PartitionWithLoader("3");
    ArchiveWithLoader("4");
    ArchiveFile("FvUpdateSpi.efi", Blob("flasher", 3000)); // this board does not take it

    ExpectItems(1);
    EXPECT_EQ(FactoryFile("EFI/boot/ZarnBootLoader.efi"), Blob("new loader", 70000));
    // Only the loader's own line, none of the lookalikes.
    EXPECT_EQ(FactoryFile("EFI/boot/checksum.zarn"), lines["ZarnBootLoader.efi"]);
    EXPECT_EQ(FactoryFile("GRUB_VER"), "GRUB_VERSION=3\n") << "stamped before the partition verified";
    EXPECT_FALSE(FactoryHas("FvUpdateSpi.efi"));
    EXPECT_FALSE(FactoryHas("checksum.zarn"));
    ExpectReleased();

    // The driver copies again (the version is still old), verifies
    // "EFI/boot/" alone (the root has no manifest) and then stamps.
    ExpectUpdate(0, 0);
    EXPECT_EQ(FactoryFile("GRUB_VER"), "GRUB_VERSION=4\n");
    EXPECT_EQ(FactoryFile("EFI/boot/ZarnBootLoader.efi"), Blob("new loader", 70000));
    EXPECT_EQ(OnFactory("find . -name '*.tmp'"), "");
    ExpectReleased();

    // Now current: nothing more to do.
    const std::string before = FactoryState();
    ExpectUpdate(0);
    EXPECT_EQ(FactoryState(), before);
}

TEST_F(FactoryPartition, PartitionWithoutVersionFileGetsTheArchivesFirst)
{
    PartitionWithLoader("");
    ArchiveWithLoader("4");
    ExpectItems(0);
    EXPECT_EQ(FactoryFile("GRUB_VER"), "GRUB_VERSION=4\n");
    EXPECT_TRUE(box.SyslogHas("GRUB version file /tmp/bootmnt/GRUB_VER does not exist"));
    ExpectReleased();
}

TEST_F(FactoryPartition, MissingVersionAndItemFilesCopyNothing)
{
    PartitionWithLoader("");
    ArchiveWithLoader(""); // the loader, but no version file anywhere
    const std::string before = FactoryState();
    ExpectUpdate(0);
    EXPECT_EQ(FactoryState(), before);
    EXPECT_TRUE(box.SyslogHas("new GRUB version file does not exist"));
    bool archive_missing = false;
    for (auto &l : box.Syslog())
        archive_missing |= std::regex_match(l, std::regex("updater:[0-9]+ GRUB version file does not exist"));
    EXPECT_TRUE(archive_missing);
    EXPECT_TRUE(box.SyslogHas("Efi startup script upgrade needed file does not exist"));
    EXPECT_TRUE(box.SyslogHas("Flash-image-updater upgrade needed file does not exist"));

    box.Remove(std::string(kUpd) + "/ZarnBootLoader.efi");
    ExpectUpdate(0);
    EXPECT_TRUE(box.SyslogHas("GRUB upgrade needed file does not exist"));
    EXPECT_EQ(FactoryState(), before);
    ExpectReleased();
}

// A system this old must get the archive's loader: an archive without one
// fails every attempt and leaves the partition's loader whole.
TEST_F(FactoryPartition, OldBuildWithoutLoaderInTheArchiveFailsAndKeepsTheOldLoader)
{
    SetBuild(5000);
    PartitionWithLoader("3");
    box.WriteFile(std::string(kUpd) + "/GRUB_VER", "GRUB_VERSION=4\n");
    box.WriteFile(std::string(kUpd) + "/checksum.zarn", "");
    const std::string before = FactoryState();
    ExpectUpdate(-1);
    EXPECT_EQ(FactoryState(), before);
    EXPECT_EQ(CountSyslog("Failed to get checksum, Error[1]"), 5);
    ExpectReleased();

    // Listed in the manifest, but not in the archive.
    ArchiveWithLoader("4");
    box.Remove(std::string(kUpd) + "/ZarnBootLoader.efi");
    ExpectUpdate(-1);
    EXPECT_EQ(FactoryState(), before);
    EXPECT_EQ(CountSyslog("Failed to update GRUB, Error["), 5);
    ExpectReleased();
}

// The root items' road: the script and the flash-image updater copied in
// one call share the root manifest (the gates are decided in the unit
// tests).
TEST_F(FactoryPartition, ScriptAndUpdaterShareTheRootManifest)
{
    SetBuild(2215);
    box.WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-R820\n");
    // Builds this old always take the archive's loader, into "EFI/boot/".
    ArchiveFile("ZarnBootLoader.efi", Blob("new loader", 70000));
    ArchiveFile("startup.nsh", "fs0:\\EFI\\boot\\ZarnBootLoader.efi\n");
    ArchiveFile("FvUpdateSpi.efi", Blob("flasher", 9000));
    WriteArchiveManifest({"ZarnBootLoader.efi", "startup.nsh", "FvUpdateSpi.efi"});

    ExpectItems(7);
    EXPECT_EQ(FactoryFile("EFI/boot/checksum.zarn"), lines["ZarnBootLoader.efi"]);
    EXPECT_EQ(FactoryFile("checksum.zarn"), lines["startup.nsh"] + lines["FvUpdateSpi.efi"]);
    EXPECT_TRUE(FactoryHas("startup.nsh"));
    EXPECT_TRUE(FactoryHas("FvUpdateSpi.efi"));

    ExpectUpdate(0);
    EXPECT_FALSE(box.SyslogHas("fail to verify checksum"));
    ExpectReleased();
}

TEST_F(FactoryPartition, FailedVerificationRetriesAndNeverStampsTheVersion)
{
    PartitionWithLoader("3");
    ArchiveWithLoader("4");
    // A manifest line whose checksum does not match the loader.
    box.WriteFile(std::string(kUpd) + "/checksum.zarn", "0" + lines["ZarnBootLoader.efi"]);

    ExpectUpdate(21, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(box.SyslogHas("failed to verify images, retry " + std::to_string(i))) << i;
    EXPECT_EQ(CountSyslog("fail to verify checksum."), 5);
    // Every attempt copied the loader again: the version stayed old.
    EXPECT_EQ(CountSyslog("Failed to get checksum"), 0);
    EXPECT_EQ(FactoryFile("GRUB_VER"), "GRUB_VERSION=3\n");
    EXPECT_EQ(OnFactory("find . -name '*.tmp'"), "");
    ExpectReleased();

    // Mended: the next attempt finds the loader still due and completes.
    box.WriteFile(std::string(kUpd) + "/checksum.zarn", lines["ZarnBootLoader.efi"]);
    ExpectUpdate(0);
    EXPECT_EQ(FactoryFile("GRUB_VER"), "GRUB_VERSION=4\n");
}

TEST_F(FactoryPartition, GroupModeAbortsAtTheFirstFailedVerification)
{
    PartitionWithLoader("3");
    ArchiveWithLoader("4");
    box.WriteFile(std::string(kUpd) + "/checksum.zarn", "0" + lines["ZarnBootLoader.efi"]);

    ExpectUpdate(21, 1, true);
    EXPECT_EQ(CountSyslog("failed to verify images, retry"), 1);
    EXPECT_EQ(FactoryFile("GRUB_VER"), "GRUB_VERSION=3\n");
    ExpectReleased();
}

TEST_F(FactoryPartition, MissingManifestLineFailsEveryAttempt)
{
    PartitionWithLoader("3");
    ArchiveWithLoader("4");
    box.WriteFile(std::string(kUpd) + "/checksum.zarn", "1111 99 ZarnBootLoader.efi.old 120 40\n");
    const std::string before = FactoryState();

    ExpectUpdate(-1);
    EXPECT_EQ(CountSyslog("Failed to get checksum, Error[1]"), 5);
    EXPECT_EQ(CountSyslog("failed to update factory partition, retry"), 5);
    EXPECT_EQ(FactoryState(), before);
    ExpectReleased();
}

TEST_F(FactoryPartition, WorkFileIsMadeAfreshNotThroughALink)
{
    PartitionWithLoader("3");
    ArchiveWithLoader("4");
    box.WriteFile("/etc/victim", "keep\n");
    ASSERT_EQ(box.Sh("ln -s /etc/victim /tmp/checksum.zarn.boot1").status, 0);

    ExpectItems(1);
    EXPECT_EQ(box.ReadFile("/etc/victim"), "keep\n");
    // The work file lives in the run's own directory: the planted link is
    // not even looked at.
    EXPECT_EQ(box.Sh("test -L /tmp/checksum.zarn.boot1 && echo link").out, "link\n");
    EXPECT_EQ(FactoryFile("EFI/boot/checksum.zarn"), lines["ZarnBootLoader.efi"]);
}

class SmallFactoryPartition : public FactoryPartition {
protected:
    void SetUp() override { Prepare(2ull << 20); }
};

TEST_F(SmallFactoryPartition, LoaderThatDoesNotFitFailsAndLeavesTheOldOne)
{
    PartitionWithLoader("3");
    ArchiveFile("ZarnBootLoader.efi", Blob("big loader", 1800 * 1024));
    box.WriteFile(std::string(kUpd) + "/GRUB_VER", "GRUB_VERSION=4\n");
    WriteArchiveManifest({"ZarnBootLoader.efi"});
    // Leave less room than the new loader needs.
    OnFactory("dd if=/dev/zero of=filler bs=1k count=$(( $(df -k . | awk 'NR==2 {print $4}') - 400 )) 2>/dev/null; true");
    const std::string before = FactoryState();

    ExpectUpdate(-1);
    EXPECT_EQ(CountSyslog("Failed to update GRUB, Error["), 5);
    EXPECT_EQ(FactoryState(), before) << "the old loader, its manifest and version stay whole";
    ExpectReleased();
}

TEST_F(FactoryPartition, GroupCopyPutsKernelRamdiskAndLoaderConfiguration)
{
    OnFactory("mkdir -p EFI/boot && echo old > zImage");
    box.WriteFile(std::string(kUpd) + "/rd.gz", Blob("rd", 4000));
    box.WriteFile(std::string(kUpd) + "/zImage", Blob("zImage", 6000));
    box.WriteFile(std::string(kUpd) + "/grub.conf", "menuentry NXM {}\n");

    ExpectGroupCopy(0);
    EXPECT_EQ(FactoryFile("rd.gz"), Blob("rd", 4000));
    EXPECT_EQ(FactoryFile("zImage"), Blob("zImage", 6000));
    EXPECT_EQ(FactoryFile("EFI/boot/grub.conf"), "menuentry NXM {}\n");
    ExpectReleased();
}

// The items come from the run's update directory, not from wherever the
// process stands.
TEST_F(FactoryPartition, GroupCopyTakesTheItemsFromTheRunsUpdateDirectory)
{
    OnFactory("mkdir -p EFI/boot && echo old > zImage");
    box.WriteFile(std::string(kUpd) + "/rd.gz", Blob("rd", 4000));
    box.WriteFile(std::string(kUpd) + "/zImage", Blob("zImage", 6000));
    box.WriteFile(std::string(kUpd) + "/grub.conf", "menuentry NXM {}\n");

    ExpectGroupCopy(0, true);
    EXPECT_EQ(FactoryFile("zImage"), Blob("zImage", 6000));
    EXPECT_EQ(FactoryFile("EFI/boot/grub.conf"), "menuentry NXM {}\n");
    ExpectReleased();
}

TEST_F(FactoryPartition, GroupCopyFailsAfterFiveAttempts)
{
    OnFactory("echo old > zImage");
    box.WriteFile(std::string(kUpd) + "/rd.gz", Blob("rd", 4000));
    box.WriteFile(std::string(kUpd) + "/zImage", Blob("zImage", 6000));
    // No grub.conf in the archive.
    ExpectGroupCopy(-1);
    EXPECT_EQ(CountSyslog("Failed to update grub.conf on zarnboot1"), 5);
    EXPECT_EQ(CountSyslog("failed to specially update factory partition, retry"), 5);
    EXPECT_EQ(OnFactory("find . -name '*.tmp'"), "");
    ExpectReleased();
}

} // namespace
