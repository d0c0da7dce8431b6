// Staging of the system archive and its companions on a real, size-limited
// data volume, with real xz, mv and rm and the appliance's cksum, the
// staging called inside the appliance.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "zarn/owners.h"
#include "updater_base.h"
#include "updater_stage.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::Appliance;
using zarn::test::RunOptions;
using zarn::test::InAppliance;
using zarn::test::RunResult;

// Inside the appliance: the staging as the post-action calls it, from the
// update directory upd onto the volume vol (sizes in KB).
int StageIn(const std::string &vol, const std::string &upd, int extract, long long extractsize, long long pkg = 0,
            long long idx = 0, long long img = 0)
{
    if (::chdir(upd.c_str()) != 0) return -1000;
    UPDTRun run;
    std::snprintf(run.options.volume, sizeof run.options.volume, "%s", vol.c_str());
    std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", upd.c_str());
    UPDTPatchInfo info{};
    info.extractsize = extractsize;
    info.packageextractsize = pkg;
    info.indexdbextractsize = idx;
    info.zarnhdpackimgextractsize = img;
    return UPDTArchiveStage(run, &info, extract);
}

class Staging : public ::testing::Test {
protected:
    void Prepare(const std::string &volume, std::uint64_t bytes)
    {
        vol = volume;
        upd = vol + "/upd@te";
        box.LayOutSystem();
        box.AddVolume(vol, bytes);
        box.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        box.MakeDir(upd);
    }

    // An immutable file at the volume's manifest: whatever stands at the
    // name is removed first, an immutable file cannot be, and no manifest
    // can be made. Mutable again once the guard goes.
    [[nodiscard]] auto ManifestFrozen()
    {
        box.WriteFile(vol + "/checksum.zarn", "");
        zarn::test::Must(box.Sh("chattr +i " + vol + "/checksum.zarn"), "immutable manifest");
        return zarn::Cleanup([this] { box.Sh("chattr -i " + vol + "/checksum.zarn"); });
    }

    // hda1.tgz of `kb` KB of data that xz barely compresses.
    void MakeArchive(int kb)
    {
        RunResult r = box.Sh("head -c " + std::to_string(kb) + "k /dev/urandom > /tmp/hda1.tar && xz -0 -T1 -c /tmp/hda1.tar > '" +
                             upd + "/hda1.tgz' && rm -f /tmp/hda1.tar");
        ASSERT_EQ(r.status, 0) << r.err;
        archive_md5 = Md5(upd + "/hda1.tgz");
        tar_md5 = box.Sh("xz -cd '" + upd + "/hda1.tgz' | md5sum").out;
    }
    std::string Md5(const std::string &path) { return box.Sh("md5sum < '" + path + "'").out; }

    long long AvailableKB()
    {
        RunResult r = box.Sh("stat -f -c '%s %a' '" + vol + "'");
        std::istringstream in(r.out);
        long long bsize = 0, avail = 0;
        in >> bsize >> avail;
        return bsize * avail / 1024;
    }

    // The staging's result.
    void ExpectStage(int result, int extract, long long extractsize, long long pkg = 0, long long idx = 0,
                     long long img = 0)
    {
        InAppliance(box, [&] { ASSERT_EQ(StageIn(vol, upd, extract, extractsize, pkg, idx, img), result); });
    }
    bool OnVolume(const std::string &name) { return box.Exists(vol + "/" + name); }
    // The staged names that are on the volume.
    std::string Staged()
    {
        std::string s;
        for (const char *n : {"ZarnUpgrade.tar", "ZarnUpgrade.tar.gz", "ZarnUpgradePackages", "ZarnUpgradeIndexdb.txz",
                              "ZarnUpgradeZarnhdpackImg.txz", "sas_fw_upgrade_tool"})
            if (OnVolume(n)) s += std::string(n) + " ";
        return s;
    }
    void ExpectManifestOf(const std::string &name)
    {
        const std::string m = box.ReadFile(vol + "/checksum.zarn");
        std::istringstream in(m);
        std::string crc, size, path;
        in >> crc >> size >> path;
        EXPECT_EQ(path, name) << m;
        EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1) << m;
        InAppliance(box, [&] { EXPECT_EQ(ZARNCksumCheckDir(vol.c_str()), 0) << m; });
    }
    void Companions()
    {
        box.MakeDir(upd + "/packages");
        box.WriteFile(upd + "/packages/pkg.spk", "package");
        box.WriteFile(upd + "/indexdb.txz", "indexdb");
        box.WriteFile(upd + "/zarnhdpack_img.txz", "img");
        box.MakeDir(upd + "/sas_fw_upgrade_tool");
        box.WriteFile(upd + "/sas_fw_upgrade_tool/new", "new tool");
    }

    Appliance box;
    std::string vol, upd, archive_md5, tar_md5;
};

struct SpaceCase {
    const char *name;
    int extract;
    long long spare; // available KB minus the archive's total plus 10240
    bool extracted;
};

class StagingBySpace : public Staging, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(StagingBySpace, ExtractsOrMovesAndWritesTheManifest)
{
    const SpaceCase &c = GetParam();
    Prepare("/volume1", 64ull << 20);
    MakeArchive(2048);
    Companions();
    const long long total = AvailableKB() - 10240 - c.spare;
    ASSERT_GT(total, 2048);
    // The total is spread over the four parts.
    ASSERT_NO_FATAL_FAILURE(ExpectStage(0, c.extract, total - 300, 100, 100, 100));

    if (c.extracted) {
        EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar"), tar_md5);
        EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz"));
        EXPECT_EQ(Md5(upd + "/hda1.tgz"), archive_md5) << "the archive stays for another attempt";
        ExpectManifestOf("ZarnUpgrade.tar");
    } else {
        EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
        EXPECT_FALSE(OnVolume("ZarnUpgrade.tar"));
        EXPECT_FALSE(box.Exists(upd + "/hda1.tgz"));
        ExpectManifestOf("ZarnUpgrade.tar.gz");
        EXPECT_TRUE(box.SyslogHas("Require ")) << "the refusal names the sizes";
    }
    EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradePackages/pkg.spk"), "package");
    EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradeIndexdb.txz"), "indexdb");
    EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradeZarnhdpackImg.txz"), "img");
    EXPECT_EQ(box.ReadFile(vol + "/sas_fw_upgrade_tool/new"), "new tool");
    EXPECT_EQ(box.Progress().substr(0, 5), "C:70:");
}

INSTANTIATE_TEST_SUITE_P(Boundary, StagingBySpace,
                         ::testing::Values(SpaceCase{"ExactlyEnoughRoomExtracts", 0, 0, true},
                                           SpaceCase{"OneKBShortMoves", 0, -1, false},
                                           SpaceCase{"OneKBShortWithExtractFlagExtracts", 1, -1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Staging, ExtractFlagFillsANearlyFullVolume)
{
    Prepare("/volume1", 24ull << 20);
    MakeArchive(4096);
    // Leave room for the extracted archive but not for the 10 MB margin.
    box.Sh("dd if=/dev/zero of=/volume1/filler bs=1k count=$(( $(stat -f -c '%a*%s/1024' /volume1) - 4096 - 1200 )) "
           "2>/dev/null; true");
    ASSERT_LT(AvailableKB(), 4096 + 10240);

    ExpectStage(0, 0, 4096);
    EXPECT_TRUE(OnVolume("ZarnUpgrade.tar.gz"));
    ASSERT_EQ(box.Sh("mv /volume1/ZarnUpgrade.tar.gz '" + upd + "/hda1.tgz'").status, 0);

    ExpectStage(0, 1, 4096);
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar"), tar_md5);
    ExpectManifestOf("ZarnUpgrade.tar");
}

// Sizes from the archive's VERSION whose sum does not fit: the space check
// saturates instead of overflowing, so the archive is moved, not extracted.
TEST_F(Staging, SizesWhoseSumOverflowsAreTooLargeToExtract)
{
    Prepare("/volume1", 64ull << 20);
    MakeArchive(256);
    Companions();
    ExpectStage(0, 0, INT64_MAX, 1, 0, 0);
    EXPECT_TRUE(OnVolume("ZarnUpgrade.tar.gz"));
    EXPECT_FALSE(OnVolume("ZarnUpgrade.tar"));
    EXPECT_TRUE(box.SyslogHas("Require 9223372036854786047 KB > free space")) << "the sum saturates";
    EXPECT_FALSE(box.SyslogHas("Bad parameters"));
}

TEST_F(Staging, ExtractionThatDoesNotFitRemovesEverythingStaged)
{
    Prepare("/volume1", 24ull << 20);
    MakeArchive(8192);
    Companions();
    box.Sh("dd if=/dev/zero of=/volume1/filler bs=1k count=$(( $(stat -f -c '%a*%s/1024' /volume1) - 3000 )) "
           "2>/dev/null; true");

    ExpectStage(-1, 1, 8192);
    EXPECT_EQ(Staged(), "");
    EXPECT_EQ(Md5(upd + "/hda1.tgz"), archive_md5);
    EXPECT_TRUE(box.Exists(upd + "/packages/pkg.spk")) << "companions are not moved after a failure";
    EXPECT_TRUE(box.SyslogHas("UPDTExecute(/usr/bin/xz -cd /volume1/upd@te/hda1.tgz > /volume1/ZarnUpgrade.tar) fail."));
    EXPECT_TRUE(box.SyslogHas(
        "): failed to execute cmd=[/usr/bin/xz -cd /volume1/upd@te/hda1.tgz > /volume1/ZarnUpgrade.tar], ret = 1"));
}

TEST_F(Staging, FailingDecompressorRemovesOldCompanionsToo)
{
    Prepare("/volume1", 64ull << 20);
    box.WriteFile(upd + "/hda1.tgz", "this is not xz data\n");
    // Left by an earlier run.
    box.MakeDir(vol + "/ZarnUpgradePackages");
    box.WriteFile(vol + "/ZarnUpgradePackages/old.spk", "old");
    box.WriteFile(vol + "/ZarnUpgradeIndexdb.txz", "old");
    box.WriteFile(vol + "/ZarnUpgradeZarnhdpackImg.txz", "old");
    box.WriteFile(vol + "/ZarnUpgrade.tar.gz", "old");
    box.MakeDir(vol + "/sas_fw_upgrade_tool");
    box.WriteFile(vol + "/checksum.zarn", "old manifest\n");

    ExpectStage(-1, 1, 100);
    EXPECT_EQ(Staged(), "");
    EXPECT_EQ(box.ReadFile(vol + "/checksum.zarn"), "old manifest\n") << "the manifest is left in place";
    EXPECT_TRUE(box.Exists(upd + "/hda1.tgz"));
}

TEST_F(Staging, WithoutSystemArchiveOnlyCompanionsAreStaged)
{
    Prepare("/volume1", 64ull << 20);
    Companions();
    box.MakeDir(vol + "/sas_fw_upgrade_tool");
    box.WriteFile(vol + "/sas_fw_upgrade_tool/old", "old tool");

    ExpectStage(0, 0, 1000);
    EXPECT_EQ(Staged(), "ZarnUpgradePackages ZarnUpgradeIndexdb.txz ZarnUpgradeZarnhdpackImg.txz sas_fw_upgrade_tool ");
    EXPECT_FALSE(OnVolume("checksum.zarn"));
    EXPECT_FALSE(OnVolume("sas_fw_upgrade_tool/old")) << "the old tool is replaced, not merged";
    EXPECT_EQ(box.ReadFile(vol + "/sas_fw_upgrade_tool/new"), "new tool");
    EXPECT_EQ(box.Progress().substr(0, 5), "C:70:");
}

TEST_F(Staging, UnwritableManifestPutsTheMovedArchiveBack)
{
    Prepare("/volume1", 64ull << 20);
    MakeArchive(512);
    Companions();
    const auto frozen = ManifestFrozen();

    ExpectStage(-1, 0, 0);
    EXPECT_TRUE(box.SyslogHas("Failed to open file /volume1/checksum.zarn"));
    EXPECT_TRUE(box.SyslogHas("Failed to write checksum of /volume1/ZarnUpgrade.tar.gz under /volume1"));
    EXPECT_EQ(Md5(upd + "/hda1.tgz"), archive_md5) << "the update can be run again";
    EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz.staging"));
    EXPECT_FALSE(box.Exists(upd + "/hda1.tgz.staging"));
    EXPECT_EQ(Staged(), "");
    EXPECT_TRUE(box.Exists(upd + "/packages/pkg.spk"));
}

// The same with the update directory on another volume: the archive comes
// back whole and with its record, so that a later staging takes it from its
// way back as the archive this updater moved. Whether the copy back is on
// its device before the volume's copy goes is not seen here: no power is cut.
TEST_F(Staging, UnwritableManifestCopiesTheArchiveBackWholeWithItsRecordFromAnotherVolume)
{
    Prepare("/volume1", 64ull << 20);
    box.AddVolume("/volume2", 64ull << 20);
    upd = "/volume2/upd@te";
    box.MakeDir(upd);
    MakeArchive(512);
    const auto frozen = ManifestFrozen();

    ExpectStage(-1, 0, 0);
    EXPECT_TRUE(box.SyslogHas("Failed to write checksum of /volume1/ZarnUpgrade.tar.gz under /volume1"));
    EXPECT_EQ(Md5(upd + "/hda1.tgz"), archive_md5) << "the update can be run again";
    EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz.staging"));
    EXPECT_FALSE(box.Exists(upd + "/hda1.tgz.staging"));
    EXPECT_EQ(Staged(), "");
    // Taken again by a later staging as the archive this updater moved.
    zarn::test::Must(box.Sh("chattr -i " + vol + "/checksum.zarn"), "writable manifest");
    zarn::test::Must(box.Sh("cd '" + upd + "' && mv hda1.tgz hda1.tgz.staging"), "on its way back");
    ExpectStage(0, 0, 0);
    EXPECT_TRUE(box.SyslogHas("/volume2/upd@te/hda1.tgz.staging is whole: taken as /volume2/upd@te/hda1.tgz"));
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
    ExpectManifestOf("ZarnUpgrade.tar.gz");
}

// The update directory's manifest, as the archive ships it, with the lines
// of names (files of the update directory).
void ArchiveManifest(Appliance &box, const std::string &upd, const std::vector<std::string> &names)
{
    InAppliance(box, [&] {
        std::string text;
        for (const std::string &n : names) {
            char line[1024];
            ASSERT_EQ(ZARNCksumLineMake(upd.c_str(), n.c_str(), line, sizeof line), 0) << n;
            text += line;
        }
        zarn::test::WriteFile(upd + "/checksum.zarn", text);
    });
}

// The update directory without "hda1.tgz": a run that died after moving
// it left it on the volume, or the update never had one.
class StagingMovedBefore;

struct MovedCase {
    const char *name;
    void (*before)(StagingMovedBefore &t); // what the dead run (and others) left
    int result;
    const char *logged;
};

void PrintTo(const MovedCase &c, std::ostream *os) { *os << c.name; }

class StagingMovedBefore : public Staging, public ::testing::WithParamInterface<MovedCase> {
public:
    using Staging::box;
    using Staging::upd;
    using Staging::vol;
};

void MovedWhole(StagingMovedBefore &t)
{
    zarn::test::Must(t.box.Sh("mv '" + t.upd + "/hda1.tgz' '" + t.vol + "/ZarnUpgrade.tar.gz'"), "move");
}

TEST_P(StagingMovedBefore, TakesOnlyTheArchiveItsLineVerifies)
{
    const MovedCase &c = GetParam();
    Prepare("/volume1", 64ull << 20);
    MakeArchive(512);
    Companions();
    ArchiveManifest(box, upd, {"indexdb.txz", "hda1.tgz"});
    c.before(*this);
    ASSERT_FALSE(box.Exists(upd + "/hda1.tgz"));

    ExpectStage(c.result, 0, 1 << 30);
    std::string logged;
    for (const std::string &l : box.Syslog()) logged += l + "\n";
    EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged << " not in\n" << logged;
    if (c.result == 0) {
        EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
        ExpectManifestOf("ZarnUpgrade.tar.gz");
        EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradeIndexdb.txz"), "indexdb");
        EXPECT_EQ(box.Progress().substr(0, 5), "C:70:");
    } else {
        EXPECT_EQ(Staged(), "");
        EXPECT_TRUE(box.Exists(upd + "/indexdb.txz")) << "companions are not moved after a failure";
        InAppliance(box, [&] { EXPECT_NE(ZARNCksumCheckDir(vol.c_str()), 0) << "something staged still verifies"; });
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeadRun, StagingMovedBefore,
    ::testing::Values(
        MovedCase{"MovedArchiveIsStagedWithItsManifest", MovedWhole, 0, "checksum of /volume1/ZarnUpgrade.tar.gz is written"},
        // A manifest from an earlier update stays on the volume: it verifies
        // the file there, which is not this archive.
        MovedCase{"EarlierUpdatesArchiveUnderItsOwnManifestIsRefused",
                  [](StagingMovedBefore &t) {
                      t.box.Remove(t.upd + "/hda1.tgz");
                      t.box.WriteFile(t.vol + "/ZarnUpgrade.tar.gz", "an earlier update's archive\n");
                      ArchiveManifest(t.box, t.vol, {"ZarnUpgrade.tar.gz"});
                  },
                  -1, "/volume1/ZarnUpgrade.tar.gz is not the archive's hda1.tgz ["},
        MovedCase{"TornMoveIsRefused",
                  [](StagingMovedBefore &t) {
                      MovedWhole(t);
                      zarn::test::Must(t.box.Sh("truncate -s 100K " + t.vol + "/ZarnUpgrade.tar.gz"), "truncate");
                  },
                  -1, "/volume1/ZarnUpgrade.tar.gz is not the archive's hda1.tgz ["},
        MovedCase{"NothingMovedIsRefused", [](StagingMovedBefore &t) { t.box.Remove(t.upd + "/hda1.tgz"); }, -1,
                  "Failed to write checksum of /volume1/ZarnUpgrade.tar.gz under /volume1"},
        // Root never takes a name that leads elsewhere, even to the archive.
        MovedCase{"LinkToTheArchiveIsRefused",
                  [](StagingMovedBefore &t) {
                      zarn::test::Must(t.box.Sh("mv '" + t.upd + "/hda1.tgz' /tmp/hda1.tgz && ln -s /tmp/hda1.tgz '" +
                                                t.vol + "/ZarnUpgrade.tar.gz'"),
                                       "link");
                  },
                  -1, "/volume1/ZarnUpgrade.tar.gz is not a regular file"}),
    [](const auto &info) { return std::string(info.param.name); });

// An update that never had a system archive: its manifest lists none, and
// nothing on the volume is taken for one.
TEST_F(Staging, ManifestWithoutSystemArchiveStagesOnlyCompanions)
{
    Prepare("/volume1", 64ull << 20);
    Companions();
    ArchiveManifest(box, upd, {"indexdb.txz"});
    box.WriteFile(vol + "/ZarnUpgrade.tar.gz", "left by someone\n");

    ExpectStage(0, 0, 1000);
    EXPECT_FALSE(OnVolume("checksum.zarn"));
    EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradeIndexdb.txz"), "indexdb");
    EXPECT_FALSE(box.SyslogHas("moved by a run that died"));
}

// The record the staging gives the archive before it moves it (cksum's CRC
// and size, on the file's inode where only root may write), here of the
// file at path, or of the file at of when given.
void Record(Appliance &box, const std::string &path, const std::string &of = "")
{
    InAppliance(box, [&] {
        const std::string from = of.empty() ? path : of;
        const size_t slash = from.rfind('/');
        char line[1024];
        ASSERT_EQ(ZARNCksumLineMake(from.substr(0, slash).c_str(), from.substr(slash + 1).c_str(), line, sizeof line), 0);
        std::istringstream fields(line);
        std::string crc, size;
        fields >> crc >> size;
        const std::string record = crc + " " + size;
        ASSERT_EQ(::setxattr(path.c_str(), "trusted.zarn.archive", record.data(), record.size(), 0), 0) << path;
    });
}

// What a run cut short while it moved the system archive left: the archive
// at its private name on the volume ("ZarnUpgrade.tar.gz.staging") or in the
// update directory on its way back ("hda1.tgz.staging"), whole or a part of
// a copy, with the record the staging gave it. The staging takes only the
// whole archive, only as root's own file whose record its data match, and
// leaves nothing on its way.
class StagingLeftBehind;

struct LeftCase {
    const char *name;
    void (*left)(StagingLeftBehind &t);
    bool staged; // the archive ends staged under a manifest that verifies it
    const char *logged;
    int result = 0;
    bool moving_kept = false; // the private name on the volume still holds the file
};

void PrintTo(const LeftCase &c, std::ostream *os) { *os << c.name; }

class StagingLeftBehind : public Staging, public ::testing::WithParamInterface<LeftCase> {
public:
    using Staging::box;
    using Staging::upd;
    using Staging::vol;
    void Sh(const std::string &script) { zarn::test::Must(box.Sh("set -e; cd '" + upd + "'; " + script), script); }
    // The archive at name (of the update directory, or "../" the volume's)
    // as the staging moves it: with its record.
    void Recorded(const std::string &name, const std::string &of = "")
    {
        Record(box, upd + "/" + name, of.empty() ? "" : upd + "/" + of);
    }
};

TEST_P(StagingLeftBehind, StagesOnlyTheWholeArchiveOfRoot)
{
    const LeftCase &c = GetParam();
    Prepare("/volume1", 64ull << 20);
    MakeArchive(512);
    Companions();
    c.left(*this);

    // The volume has no room to extract: the move road.
    ExpectStage(c.result, 0, 1 << 30);
    std::string logged;
    for (const std::string &l : box.Syslog()) logged += l + "\n";
    EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged << " not in\n" << logged;
    if (c.staged) {
        EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
        ExpectManifestOf("ZarnUpgrade.tar.gz");
    } else {
        EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz"));
        EXPECT_FALSE(OnVolume("checksum.zarn"));
    }
    EXPECT_FALSE(box.Exists(upd + "/hda1.tgz"));
    EXPECT_EQ(OnVolume("ZarnUpgrade.tar.gz.staging"), c.moving_kept);
    EXPECT_FALSE(box.Exists(upd + "/hda1.tgz.staging"));
    if (c.result == 0) {
        EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradeIndexdb.txz"), "indexdb");
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeadRun, StagingLeftBehind,
    ::testing::Values(
        LeftCase{"MovedArchiveIsStagedFromItsPrivateName",
                 [](StagingLeftBehind &t) {
                     t.Recorded("hda1.tgz");
                     t.Sh("mv hda1.tgz ../ZarnUpgrade.tar.gz.staging");
                 },
                 true, "no hda1.tgz in /volume1/upd@te: found /volume1/ZarnUpgrade.tar.gz.staging"},
        // Root's own file, but without the record: nothing this updater moved.
        LeftCase{"ArchiveWithoutItsRecordIsRemoved",
                 [](StagingLeftBehind &t) { t.Sh("mv hda1.tgz ../ZarnUpgrade.tar.gz.staging"); }, false,
                 "/volume1/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed"},
        // A user can plant a file at a name on the volume root: never staged.
        LeftCase{"AnotherUsersFileAtThePrivateNameIsRemoved",
                 [](StagingLeftBehind &t) {
                     t.Recorded("hda1.tgz");
                     t.Sh("mv hda1.tgz ../ZarnUpgrade.tar.gz.staging; chown 65534 ../ZarnUpgrade.tar.gz.staging");
                 },
                 false, "/volume1/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed"},
        LeftCase{"FileOthersMayWriteIsRemoved",
                 [](StagingLeftBehind &t) {
                     t.Recorded("hda1.tgz");
                     t.Sh("mv hda1.tgz ../ZarnUpgrade.tar.gz.staging; chmod 0666 ../ZarnUpgrade.tar.gz.staging");
                 },
                 false, "/volume1/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed"},
        LeftCase{"PartOfACopyBesideTheArchiveIsRemoved",
                 [](StagingLeftBehind &t) {
                     t.Sh("head -c 1000 hda1.tgz > ../ZarnUpgrade.tar.gz.staging");
                     t.Recorded("../ZarnUpgrade.tar.gz.staging", "hda1.tgz");
                 },
                 true, "Move hda1.tgz to ZarnUpgrade.tar.gz"},
        // Where the archive's manifest lists it, the file must match its
        // line too.
        LeftCase{"ArchiveAtThePrivateNameMatchingItsLineIsStaged",
                 [](StagingLeftBehind &t) {
                     ArchiveManifest(t.box, t.upd, {"indexdb.txz", "hda1.tgz"});
                     t.Recorded("hda1.tgz");
                     t.Sh("mv hda1.tgz ../ZarnUpgrade.tar.gz.staging");
                 },
                 true, "no hda1.tgz in /volume1/upd@te: found /volume1/ZarnUpgrade.tar.gz.staging"},
        // A copy cut short carries the whole archive's record: its data do
        // not match it.
        LeftCase{"CutCopyAtThePrivateNameIsRemoved",
                 [](StagingLeftBehind &t) {
                     ArchiveManifest(t.box, t.upd, {"indexdb.txz", "hda1.tgz"});
                     t.Sh("head -c 1000 hda1.tgz > ../ZarnUpgrade.tar.gz.staging");
                     t.Recorded("../ZarnUpgrade.tar.gz.staging", "hda1.tgz");
                     t.Sh("rm hda1.tgz");
                 },
                 false, "/volume1/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed", -1},
        // Another archive this updater moved, whole under its own record, is
        // not the one the manifest lists.
        LeftCase{"OtherArchiveAtThePrivateNameIsRefusedByItsLine",
                 [](StagingLeftBehind &t) {
                     ArchiveManifest(t.box, t.upd, {"indexdb.txz", "hda1.tgz"});
                     t.Sh("head -c 1000 hda1.tgz > ../ZarnUpgrade.tar.gz.staging; rm hda1.tgz");
                     t.Recorded("../ZarnUpgrade.tar.gz.staging");
                 },
                 false, "/volume1/ZarnUpgrade.tar.gz.staging is not the archive's hda1.tgz", -1},
        LeftCase{"ArchiveOnItsWayBackIsTakenBack",
                 [](StagingLeftBehind &t) {
                     t.Recorded("hda1.tgz");
                     t.Sh("mv hda1.tgz hda1.tgz.staging");
                 },
                 true, "/volume1/upd@te/hda1.tgz.staging is whole: taken as /volume1/upd@te/hda1.tgz"},
        // Cut while it was copied back: the source on the volume is whole.
        LeftCase{"PartOfAWayBackIsRemoved",
                 [](StagingLeftBehind &t) {
                     t.Recorded("hda1.tgz");
                     t.Sh("head -c 1000 hda1.tgz > hda1.tgz.staging");
                     t.Recorded("hda1.tgz.staging", "hda1.tgz");
                     t.Sh("mv hda1.tgz ../ZarnUpgrade.tar.gz.staging");
                 },
                 true, "no hda1.tgz in /volume1/upd@te: found /volume1/ZarnUpgrade.tar.gz.staging"},
        LeftCase{"CopyOnItsWayBackBesideTheArchiveIsRemoved",
                 [](StagingLeftBehind &t) {
                     t.Sh("cp hda1.tgz hda1.tgz.staging");
                     t.Recorded("hda1.tgz.staging");
                 },
                 true, "found /volume1/upd@te/hda1.tgz.staging"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file system that keeps no extended attributes (ramfs here, as vfat and
// exFAT): the archive goes there without its record, by a copy from another
// file system or a rename within it. A retry takes a file at a private name
// as root's own whole file there (and by the archive's line, where its
// manifest has one): no private name ever holds a part of a copy, and a
// part at the copy's own name is never taken.
class StagingWithoutRecords;

struct UnrecordedCase {
    const char *name;
    bool upd_unrecorded; // the update directory on the ramfs too, else on /volume1
    void (*left)(StagingWithoutRecords &t); // what a dead run or a user left
    int result;
    bool staged; // the archive ends staged under a manifest that verifies it
    const char *logged = nullptr;
};

void PrintTo(const UnrecordedCase &c, std::ostream *os) { *os << c.name; }

class StagingWithoutRecords : public Staging, public ::testing::WithParamInterface<UnrecordedCase> {
public:
    using Staging::box;
    using Staging::upd;
    using Staging::vol;
    void Sh(const std::string &script) { zarn::test::Must(box.Sh("set -e; cd '" + upd + "'; " + script), script); }
};

constexpr const char kUnrecorded[] = "/volume3";

void MountRamfs(Appliance &box, const std::string &at)
{
    zarn::test::MountWithoutXattrs(box, at);
    InAppliance(box, [&] {
        EXPECT_NE(::setxattr(at.c_str(), "trusted.zarn.archive", "x", 1, 0), 0);
        EXPECT_EQ(errno, EOPNOTSUPP) << at << " keeps records";
    });
}

TEST_P(StagingWithoutRecords, TakesOnlyRootsWholeArchive)
{
    const UnrecordedCase &c = GetParam();
    Prepare("/volume1", 64ull << 20);
    MountRamfs(box, kUnrecorded);
    vol = kUnrecorded;
    if (c.upd_unrecorded) {
        upd = vol + "/upd@te";
        box.MakeDir(upd);
    }
    MakeArchive(512);
    Companions();
    if (c.left) c.left(*this);

    // ramfs tells of no free space: the move road.
    ExpectStage(c.result, 0, 1000);
    std::string logged;
    for (const std::string &l : box.Syslog()) logged += l + "\n";
    if (c.logged) {
        EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged << " not in\n" << logged;
    }
    EXPECT_FALSE(box.SyslogHas("failed to record the archive")) << logged;
    if (c.staged) {
        EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
        ExpectManifestOf("ZarnUpgrade.tar.gz");
        EXPECT_FALSE(box.Exists(upd + "/hda1.tgz"));
    } else {
        EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz"));
    }
    if (c.result == 0) {
        EXPECT_EQ(box.ReadFile(vol + "/ZarnUpgradeIndexdb.txz"), "indexdb");
    }
    for (const std::string &left : {vol + "/ZarnUpgrade.tar.gz.staging", vol + "/ZarnUpgrade.tar.gz.staging.part",
                                    upd + "/hda1.tgz.staging", upd + "/hda1.tgz.staging.part"})
        EXPECT_FALSE(box.Exists(left)) << left;
}

INSTANTIATE_TEST_SUITE_P(
    Ramfs, StagingWithoutRecords,
    ::testing::Values(
        UnrecordedCase{"CopiedFromAnotherFileSystem", false, nullptr, 0, true,
                       "checksum of /volume3/ZarnUpgrade.tar.gz is written"},
        UnrecordedCase{"RenamedWithinIt", true, nullptr, 0, true, "checksum of /volume3/ZarnUpgrade.tar.gz is written"},
        UnrecordedCase{"MovedArchiveIsStagedFromItsPrivateName", false,
                       [](StagingWithoutRecords &t) { t.Sh("mv hda1.tgz /volume3/ZarnUpgrade.tar.gz.staging"); }, 0,
                       true, "no hda1.tgz in /volume1/upd@te: found /volume3/ZarnUpgrade.tar.gz.staging"},
        UnrecordedCase{"ArchiveMatchingItsLineIsStaged", false,
                       [](StagingWithoutRecords &t) {
                           ArchiveManifest(t.box, t.upd, {"indexdb.txz", "hda1.tgz"});
                           t.Sh("mv hda1.tgz /volume3/ZarnUpgrade.tar.gz.staging");
                       },
                       0, true, "no hda1.tgz in /volume1/upd@te: found /volume3/ZarnUpgrade.tar.gz.staging"},
        UnrecordedCase{"OtherFileIsRefusedByTheArchivesLine", false,
                       [](StagingWithoutRecords &t) {
                           ArchiveManifest(t.box, t.upd, {"indexdb.txz", "hda1.tgz"});
                           t.Sh("head -c 1000 hda1.tgz > /volume3/ZarnUpgrade.tar.gz.staging; rm hda1.tgz");
                       },
                       -1, false, "/volume3/ZarnUpgrade.tar.gz.staging is not the archive's hda1.tgz"},
        UnrecordedCase{"AnotherUsersFileIsRemoved", false,
                       [](StagingWithoutRecords &t) {
                           t.Sh("mv hda1.tgz /volume3/ZarnUpgrade.tar.gz.staging; "
                                "chown 65534 /volume3/ZarnUpgrade.tar.gz.staging");
                       },
                       0, false,
                       "/volume3/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed"},
        UnrecordedCase{"FileOthersMayWriteIsRemoved", false,
                       [](StagingWithoutRecords &t) {
                           t.Sh("mv hda1.tgz /volume3/ZarnUpgrade.tar.gz.staging; "
                                "chmod 0666 /volume3/ZarnUpgrade.tar.gz.staging");
                       },
                       0, false,
                       "/volume3/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed"},
        // The name a rename held for the archive, cut short before it, and
        // the archive gone since: never taken for the archive.
        UnrecordedCase{"NameHeldForARenameIsNeverTaken", true,
                       [](StagingWithoutRecords &t) { t.Sh(": > /volume3/ZarnUpgrade.tar.gz.staging; rm hda1.tgz"); },
                       0, false,
                       "/volume3/ZarnUpgrade.tar.gz.staging is not the archive this updater moved there: removed"},
        // What a copy cut short leaves, with its source gone since: never
        // taken for the archive.
        UnrecordedCase{"PartOfACopyIsNeverTaken", false,
                       [](StagingWithoutRecords &t) {
                           t.Sh("head -c 1000 hda1.tgz > /volume3/ZarnUpgrade.tar.gz.staging.part; rm hda1.tgz");
                       },
                       0, false, nullptr},
        UnrecordedCase{"PartOfACopyBesideTheArchiveGoes", false,
                       [](StagingWithoutRecords &t) {
                           t.Sh("head -c 1000 hda1.tgz > /volume3/ZarnUpgrade.tar.gz.staging.part");
                       },
                       0, true, "Move hda1.tgz to ZarnUpgrade.tar.gz"},
        UnrecordedCase{"ArchiveOnItsWayBackIsTakenBack", true,
                       [](StagingWithoutRecords &t) { t.Sh("mv hda1.tgz hda1.tgz.staging"); }, 0, true,
                       "/volume3/upd@te/hda1.tgz.staging is whole: taken as /volume3/upd@te/hda1.tgz"},
        // Cut while it was copied back: the archive at its private name on
        // the volume is whole.
        UnrecordedCase{"PartOfAWayBackGoes", false,
                       [](StagingWithoutRecords &t) {
                           t.Sh("head -c 1000 hda1.tgz > hda1.tgz.staging.part; "
                                "mv hda1.tgz /volume3/ZarnUpgrade.tar.gz.staging");
                       },
                       0, true, "no hda1.tgz in /volume1/upd@te: found /volume3/ZarnUpgrade.tar.gz.staging"}),
    [](const auto &info) { return std::string(info.param.name); });

// The update directory on a file system without records: the archive is
// copied back into it, whole, and a later staging takes it again.
TEST_F(Staging, UnwritableManifestPutsTheArchiveBackWhereNoRecordIsKept)
{
    Prepare("/volume1", 64ull << 20);
    MountRamfs(box, kUnrecorded);
    upd = std::string(kUnrecorded) + "/upd@te";
    box.MakeDir(upd);
    MakeArchive(512);
    const auto frozen = ManifestFrozen();

    ExpectStage(-1, 0, 0);
    EXPECT_TRUE(box.SyslogHas("Failed to write checksum of /volume1/ZarnUpgrade.tar.gz under /volume1"));
    EXPECT_EQ(Md5(upd + "/hda1.tgz"), archive_md5) << "the update can be run again";
    EXPECT_EQ(Staged(), "");
    for (const std::string &left : {vol + "/ZarnUpgrade.tar.gz.staging", upd + "/hda1.tgz.staging",
                                    upd + "/hda1.tgz.staging.part"})
        EXPECT_FALSE(box.Exists(left)) << left;
    zarn::test::Must(box.Sh("chattr -i " + vol + "/checksum.zarn"), "writable manifest");
    ExpectStage(0, 0, 0);
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
    ExpectManifestOf("ZarnUpgrade.tar.gz");
}

// The copy to another volume keeps the archive's times and its mode, less
// what would let others write it or run it as another user, as mv keeps
// them.
struct ModeCase {
    const char *name;
    const char *mode;
    const char *staged;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class StagingCopyKeeps : public Staging, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StagingCopyKeeps, TheArchivesModeAndTimes)
{
    const ModeCase &c = GetParam();
    Prepare("/volume1", 64ull << 20);
    box.AddVolume("/volume2", 64ull << 20);
    upd = "/volume2/upd@te";
    box.MakeDir(upd);
    MakeArchive(256);
    // Reading the staged file for its manifest leaves its access time.
    zarn::test::Must(box.Sh("mount -o remount,noatime " + vol), "noatime");
    zarn::test::Must(box.Sh("cd '" + upd + "' && chmod " + c.mode +
                            " hda1.tgz && touch -a -d '2001-02-03 04:05:06.5' hda1.tgz && "
                            "touch -m -d '2002-03-04 05:06:07.25' hda1.tgz"),
                     "mode and times");
    const std::string times = box.Sh("stat -c '%x %y' '" + upd + "/hda1.tgz'").out;

    ExpectStage(0, 0, 0);
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
    ExpectManifestOf("ZarnUpgrade.tar.gz");
    EXPECT_EQ(box.Sh("stat -c '%a %u' " + vol + "/ZarnUpgrade.tar.gz").out, std::string(c.staged) + " 0\n");
    EXPECT_EQ(box.Sh("stat -c '%x %y' " + vol + "/ZarnUpgrade.tar.gz").out, times);
}

INSTANTIATE_TEST_SUITE_P(Mode, StagingCopyKeeps,
                         ::testing::Values(ModeCase{"OwnerOnlyWrites", "0640", "640"},
                                           ModeCase{"SetIdAndOthersWriteCleared", "6777", "755"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A move that fails (no room on the volume, the copy through a second mount
// of the update directory's file system) leaves the archive where it was and
// logs the move's failure with its cause.
struct FailedMoveCase {
    const char *name;
    bool bind; // the volume is a bind mount of the update directory's
};

void PrintTo(const FailedMoveCase &c, std::ostream *os) { *os << c.name; }

class StagingMoveFails : public Staging, public ::testing::WithParamInterface<FailedMoveCase> {};

TEST_P(StagingMoveFails, LeavesTheArchiveAndLogsTheMove)
{
    const FailedMoveCase &c = GetParam();
    Prepare("/volume1", 24ull << 20);
    if (!c.bind) {
        box.AddVolume("/volume2", 24ull << 20);
        upd = "/volume2/upd@te";
        box.MakeDir(upd);
    }
    MakeArchive(2048);
    // Full to its last block: root's reserve too.
    box.Sh("dd if=/dev/zero of=" + vol + "/filler bs=64k 2>/dev/null; true");
    if (c.bind) {
        zarn::test::Must(box.Sh("mkdir -p /volume4 && mount --bind /volume1 /volume4"), "bind mount");
        vol = "/volume4";
    }

    ExpectStage(-1, 0, 0);
    std::string logged;
    for (const std::string &l : box.Syslog()) logged += l + "\n";
    EXPECT_TRUE(box.SyslogHas("UPDTExecute(/bin/mv -f " + upd + "/hda1.tgz " + vol + "/ZarnUpgrade.tar.gz) fail."))
        << logged;
    EXPECT_TRUE(box.SyslogHas("No space left on device")) << logged;
    EXPECT_EQ(Md5(upd + "/hda1.tgz"), archive_md5);
    EXPECT_EQ(Staged(), "");
    EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz.staging"));
    EXPECT_FALSE(OnVolume("ZarnUpgrade.tar.gz.staging.part"));
}

INSTANTIATE_TEST_SUITE_P(Full, StagingMoveFails,
                         ::testing::Values(FailedMoveCase{"OtherVolume", false},
                                           FailedMoveCase{"VolumeThroughABindMount", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The whole-file passes over the archive's data, each cksum run noting the
// file it sums (named, or its standard input) by device and inode. The
// record the staging takes before the move is such a pass; where the staged
// file is the very file recorded (renamed, or shown by its record after a
// dead run), the manifest's line comes from the record and only the
// sample is read again. A copy is read again for its own line.
struct ReadsCase {
    const char *name;
    const char *upd_volume; // the volume of the update directory
    bool left;              // a dead run left the archive, recorded, at its private name
    bool copied;            // the staged file is a copy on another volume
};

void PrintTo(const ReadsCase &c, std::ostream *os) { *os << c.name; }

class StagingReads : public Staging, public ::testing::WithParamInterface<ReadsCase> {};

TEST_P(StagingReads, ReadTheArchiveOnceWhereTheStagedFileIsTheOneRecorded)
{
    const ReadsCase &c = GetParam();
    Prepare("/volume1", 64ull << 20);
    if (c.upd_volume != vol) {
        box.AddVolume(c.upd_volume, 64ull << 20);
        upd = std::string(c.upd_volume) + "/upd@te";
        box.MakeDir(upd);
    }
    MakeArchive(512);
    std::string archive = upd + "/hda1.tgz";
    if (c.left) {
        Record(box, archive);
        zarn::test::Must(box.Sh("mv '" + archive + "' " + vol + "/ZarnUpgrade.tar.gz.staging"), "left");
        archive = vol + "/ZarnUpgrade.tar.gz.staging";
    }
    auto inode = [&](const std::string &path) { return box.Sh("stat -c %d:%i '" + path + "'").out; };
    const std::string recorded = inode(archive);
    zarn::test::Must(box.Sh("mv /usr/bin/cksum /usr/bin/cksum.real"), "cksum aside");
    box.WriteFile("/usr/bin/cksum",
                  "#!/bin/sh\n"
                  "if [ $# -ge 3 ]; then f=$3; else f=-; fi\n"
                  "stat -L -c %d:%i \"$f\" >> /tmp/cksum.reads\n"
                  "exec /usr/bin/cksum.real \"$@\"\n",
                  0755);

    // The volume has no room to extract: the move road.
    ExpectStage(0, 0, 1 << 30);
    const std::string reads = box.ReadFile("/tmp/cksum.reads");
    const std::string staged = inode(vol + "/ZarnUpgrade.tar.gz");
    EXPECT_EQ(staged == recorded, !c.copied);
    EXPECT_EQ(reads, c.copied ? recorded + staged : recorded);
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
    ExpectManifestOf("ZarnUpgrade.tar.gz");
}

INSTANTIATE_TEST_SUITE_P(
    MoveRoad, StagingReads,
    ::testing::Values(ReadsCase{"RenamedOnItsVolume", "/volume1", false, false},
                      ReadsCase{"LeftAtItsPrivateNameByADeadRun", "/volume1", true, false},
                      ReadsCase{"CopiedToAnotherVolume", "/volume2", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// An earlier update's staged archive in the form this run does not stage
// goes, so that the volume holds no staged file that no manifest names.
TEST_F(Staging, EachFormRemovesTheOtherOfAnEarlierUpdate)
{
    Prepare("/volume1", 64ull << 20);
    MakeArchive(256);
    box.WriteFile(vol + "/ZarnUpgrade.tar", "an earlier update's extraction\n");
    box.WriteFile(vol + "/ZarnUpgrade.tar.gz", "an earlier update's archive\n");
    ArchiveManifest(box, vol, {"ZarnUpgrade.tar", "ZarnUpgrade.tar.gz"});
    ExpectStage(0, 1, 256);
    EXPECT_EQ(Staged(), "ZarnUpgrade.tar ");
    ExpectManifestOf("ZarnUpgrade.tar");

    // The extraction now stands for the earlier one; the archive is moved.
    box.WriteFile(vol + "/ZarnUpgrade.tar.gz", "an earlier update's archive\n");
    ExpectStage(0, 0, 1 << 30);
    EXPECT_EQ(Staged(), "ZarnUpgrade.tar.gz ");
    ExpectManifestOf("ZarnUpgrade.tar.gz");
}

TEST_F(Staging, NullRecordCleansTheVolume)
{
    Prepare("/volume1", 64ull << 20);
    box.WriteFile(vol + "/ZarnUpgrade.tar", "old");
    box.MakeDir(vol + "/ZarnUpgradePackages");
    InAppliance(box, [&] {
        UPDTRun run;
        std::snprintf(run.options.volume, sizeof run.options.volume, "%s", vol.c_str());
        EXPECT_EQ(UPDTArchiveStage(run, nullptr, 0), -1);
    });
    EXPECT_EQ(Staged(), "");
}

TEST_F(Staging, PathsWithShellCharactersStayPaths)
{
    Prepare("/v;touch /pwned;", 64ull << 20);
    MakeArchive(256);
    Companions();
    ExpectStage(0, 0, 0);
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar.gz"), archive_md5);
    ExpectManifestOf("ZarnUpgrade.tar.gz");
    EXPECT_EQ(Staged(), "ZarnUpgrade.tar.gz ZarnUpgradePackages ZarnUpgradeIndexdb.txz ZarnUpgradeZarnhdpackImg.txz "
                        "sas_fw_upgrade_tool ");
    EXPECT_FALSE(box.Exists("/pwned"));

    ASSERT_EQ(box.Sh("mv '" + vol + "/ZarnUpgrade.tar.gz' '" + upd + "/hda1.tgz'").status, 0);
    ExpectStage(0, 1, 256);
    EXPECT_EQ(Md5(vol + "/ZarnUpgrade.tar"), tar_md5);
    InAppliance(box, [&] {
        UPDTRun run;
        std::snprintf(run.options.volume, sizeof run.options.volume, "%s", vol.c_str());
        EXPECT_EQ(UPDTVolumeClean(run), 0);
    });
    EXPECT_EQ(Staged(), "");
    EXPECT_FALSE(box.Exists("/pwned"));
}

// Inside the appliance: the progress file read each time it is written
// (inotify on /tmp), from before the staging starts until Stop.
class ProgressWatch {
public:
    ProgressWatch()
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
        stop_r_.reset(p[0]);
        stop_w_.reset(p[1]);
        notify_.reset(::inotify_init1(IN_CLOEXEC));
        if (!notify_ || ::inotify_add_watch(notify_.get(), "/tmp", IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0)
            ADD_FAILURE() << "inotify on /tmp";
        thread_ = std::thread([this] { Watch(); });
    }
    ~ProgressWatch() { Stop(); }
    // The contents seen, one a line.
    std::string Stop()
    {
        if (thread_.joinable()) {
            (void)!::write(stop_w_.get(), "x", 1);
            thread_.join();
        }
        return seen_;
    }

private:
    void Watch()
    {
        for (;;) {
            pollfd p[2] = {{notify_.get(), POLLIN, 0}, {stop_r_.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[0].revents & POLLIN) {
                alignas(inotify_event) char buf[4096];
                const ssize_t n = ::read(notify_.get(), buf, sizeof buf);
                bool progress = false;
                for (ssize_t at = 0; at < n;) {
                    const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                    progress |= e->len && std::string(e->name) == "update.progress";
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
                if (progress) seen_ += zarn::test::ReadFile("/tmp/update.progress") + "\n";
            }
            if (p[1].revents) return;
        }
    }

    zarn::UniqueFd stop_r_, stop_w_, notify_;
    std::string seen_;
    std::thread thread_;
};

// Progress records seen while the decompressor runs (the real xz behind a
// stand-in that hands on its output one part a second), then the record the
// staging left when it ended, read from the file.
std::vector<std::string> ProgressTrace(Appliance &box, const std::string &upd, long long extractsize)
{
    const std::string start = "set -e; head -c 4M /dev/urandom | xz -0 -T1 -c > '" + upd +
                              "/hda1.tgz'\nmv /usr/bin/xz /usr/bin/xz.real\n"
                              "printf '#!/bin/sh\\n/usr/bin/xz.real \"$@\" > /tmp/xz.out || exit 1\\n"
                              "for i in 0 1 2 3; do dd if=/tmp/xz.out bs=1M skip=$i count=1 iflag=fullblock "
                              "2>/dev/null; sleep 1; done\\n' > /usr/bin/xz; chmod 755 /usr/bin/xz\n";
    InAppliance(box, [&] {
        ASSERT_EQ(std::system(start.c_str()), 0);
        ProgressWatch watch;
        EXPECT_EQ(StageIn("/volume1", upd, 1, extractsize), 0);
        zarn::test::WriteFile("/tmp/trace", watch.Stop());
    });
    std::vector<std::string> records;
    std::istringstream in(box.ReadFile("/tmp/trace") + "\n" + box.ReadFile("/tmp/update.progress") + "\n");
    std::string line;
    while (std::getline(in, line)) {
        auto end = line.find(':', 2);
        if (line.size() < 3 || end == std::string::npos) continue;
        std::string rec = line.substr(0, end);
        if (records.empty() || records.back() != rec) records.push_back(rec);
    }
    return records;
}

TEST_F(Staging, ProgressRunsFromC0ToC70WhileXzRuns)
{
    Prepare("/volume1", 64ull << 20);
    const std::vector<std::string> records = ProgressTrace(box, upd, 4096);
    std::string seen;
    for (auto &rec : records) seen += rec + " ";
    ASSERT_GE(records.size(), 3u) << seen;
    EXPECT_EQ(records.front(), "C:0") << seen;
    EXPECT_EQ(records.back(), "C:70") << seen;
    int last = -1, between = 0;
    for (auto &rec : records) {
        ASSERT_EQ(rec.substr(0, 2), "C:") << seen;
        int p = std::stoi(rec.substr(2));
        EXPECT_GE(p, last) << seen;
        between += p > 0 && p < 70;
        last = p;
    }
    EXPECT_GE(between, 1) << "the records follow the growing target: " << seen;
    ExpectManifestOf("ZarnUpgrade.tar");
}

TEST_F(Staging, ArchiveWithoutExtractSizeReportsC0)
{
    Prepare("/volume1", 64ull << 20);
    const std::vector<std::string> records = ProgressTrace(box, upd, 0);
    EXPECT_EQ(records, (std::vector<std::string>{"C:0", "C:70"}));
}

} // namespace
