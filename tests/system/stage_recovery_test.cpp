// The real updater killed in its staging on a volume too small to extract
// the system archive on, at each point from the move of the archive to the
// volume's manifest and just after, then started again at once: the retry
// ends 0 only with the archive staged under a manifest that verifies it,
// and the backup of the old boot files stays until then. For a move to
// another volume, a rename on the same one and a copy onto a volume that
// keeps no extended attributes, with an archive whose manifest lists
// "hda1.tgz" and one whose manifest does not (nothing asks it to: without
// eMMC "hda1.tgz" is a removal row of the boot files).
// Also killed in the put-back of a staging that failed, once the archive is
// at its private name in the update directory, on a dual-head appliance,
// where a failed system-migration backup stops the update.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tempdir.h"
#include "support/wait.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/sample_archive.h"
#include "system/syscall_trace.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::Must;
using zarn::test::RunResult;
using zarn::test::WaitUntil;

constexpr auto kEventWait = std::chrono::seconds(120);
constexpr const char kUpd[] = "/volume1/upd@te";
// Room for the backup of the boot files and the archive, not for the
// extraction's 10 MB margin.
constexpr const char kOtherVolume[] = "/volume2";
constexpr unsigned long long kOtherVolumeBytes = 8ull << 20;
constexpr const char kCheck[] = "/usr/lib/zarn-test/make_manifest --check";
// Where the archive waits on the volume until its manifest stands.
constexpr const char kMoving[] = "ZarnUpgrade.tar.gz.staging";
// Where a copy stands until it is whole on its device and takes kMoving.
constexpr const char kMovingPart[] = "ZarnUpgrade.tar.gz.staging.part";
// A volume whose file system keeps no extended attributes, so no record.
constexpr const char kUnrecorded[] = "/volume3";
// The record the staging gives the archive before it moves it.
constexpr const char kRecord[] = "trusted.zarn.archive";

enum class Road {
    kOtherVolume, // the update directory on /volume1, staged onto /volume2: mv copies
    kSameVolume,  // both on /volume1: mv renames
    kUnrecorded,  // staged onto a ramfs: copied without the record
};

class StageRun;
class StageRecovery;

// A step of the updater's own at which a tracer kills it: true at the stop.
using StepMatch = std::function<bool(const zarn::test::SyscallStop &)>;

// Where the dead run stops: in a tool whose arguments name `at` (after the
// tool did `first`), or at a step of its own (a fresh match of `step` for
// each run).
struct Stop {
    std::string name;
    std::string tool, at, first;
    std::function<StepMatch(const StageRun &)> step;
    bool other_volume_only = false;
    std::function<void(StageRecovery &)> left; // what the dead run left
    std::function<void(StageRecovery &)> before = nullptr; // the appliance the dead run meets
    std::function<void(StageRecovery &)> retried = nullptr; // what else the retry did
};

struct RecoveryCase {
    std::string name;
    Stop stop;
    Road road;
    bool listed; // the archive's manifest lists "hda1.tgz"
    int sig = SIGKILL;
    // An earlier update's staged files on the volume before the dead run.
    bool earlier = false;
};

void PrintTo(const RecoveryCase &c, std::ostream *os) { *os << c.name; }

class StageRun : public zarn::test::UpdateRoad {
public:
    using UpdateRoad::box;

    std::string volume;

    std::vector<std::string> Argv() const { return {zarn::test::kUpdater, "-v", volume}; }
    RunResult Start() const { return box.Run(Argv(), zarn::test::UpdaterRunOptions()); }

    // Runs the update until the tool stops, ends the run with sig, and
    // leaves the tool as it was.
    void StopInTool(const Stop &stop, int sig) const
    {
        StopToolAt(stop.tool, stop.at, stop.first);
        auto first = std::async(std::launch::async, [&] { return Start(); });
        EXPECT_TRUE(WaitUntil([&] { return box.Exists("/tmp/at-kill-point"); }, kEventWait)) << "stop point not reached";
        int tool = 0, updater = 0;
        std::istringstream(box.ReadFile("/tmp/at-kill-point")) >> tool >> updater;
        EXPECT_GT(updater, 1);
        if (updater > 1) Must(box.Sh("kill -" + std::to_string(sig) + " " + std::to_string(updater)), "signal");
        EXPECT_EQ(first.get().status, 128 + sig);
        if (tool > 1) box.Sh("kill -9 " + std::to_string(tool));
        RestoreTool(stop.tool);
    }

    // Runs the update under a tracer that kills it as it enters the step
    // that `at` matches.
    void StopAtStep(const StepMatch &at) const
    {
        const std::vector<std::string> argv = Argv();
        zarn::test::InAppliance(
            box,
            [&] {
                bool met = false;
                const int status = zarn::test::RunTraced(
                    argv,
                    {"LD_PRELOAD=" + std::string(zarn::test::kBios),
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                    "/tmp/traced.out", [&](const zarn::test::SyscallStop &s) {
                        met = met || (s.entry && at(s));
                        return met ? zarn::test::TraceNext::kKill : zarn::test::TraceNext::kGoOn;
                    });
                EXPECT_TRUE(met) << "the step was never reached: " << zarn::test::ReadFile("/tmp/traced.out");
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
            },
            std::chrono::seconds(240));
    }

    void StopRun(const Stop &stop, int sig = SIGKILL) const
    {
        if (stop.step)
            StopAtStep(stop.step(*this));
        else
            StopInTool(stop, sig);
        box.Sh("rm -rf /tmp/updater.* /tmp/at-kill-point");
    }

    // The steps the tracer stops at (each entered by the updater itself).
    // The rename of the archive from its private name to the staged one.
    static StepMatch Renaming(std::string from, std::string to)
    {
        return [from = std::move(from), to = std::move(to)](const zarn::test::SyscallStop &s) {
            std::string a, b;
            return s.Rename(&a, &b) && a == from && b == to;
        };
    }
    StepMatch RenameToStaged() const { return Renaming(Volume(kMoving), Volume("ZarnUpgrade.tar.gz")); }
    // The manifest's fresh file made on the volume: the archive moved, its
    // manifest not yet written.
    StepMatch ManifestBegun() const
    {
        return [fresh = Volume("checksum.zarn.")](const zarn::test::SyscallStop &s) {
            return s.nr == SYS_openat && s.Text(1).rfind(fresh, 0) == 0;
        };
    }
    // The archive's record written, on the archive (a rename follows) or on
    // its copy.
    static StepMatch RecordWritten()
    {
        return [](const zarn::test::SyscallStop &s) { return s.nr == SYS_fsetxattr && s.Text(1) == kRecord; };
    }
    // The file the stopped updater has open at its descriptor fd.
    static std::string FdPath(const zarn::test::SyscallStop &s, unsigned long long fd)
    {
        char target[4096];
        const std::string link = "/proc/" + std::to_string(s.pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }
    // The nth write into the copy on its way to the private name.
    StepMatch CopyWrite(int nth) const
    {
        return [copy = Volume(kMovingPart), nth, seen = 0](const zarn::test::SyscallStop &s) mutable {
            return s.nr == SYS_write && FdPath(s, s.args[0]) == copy && ++seen == nth;
        };
    }
    // The removal of the update directory's archive.
    StepMatch SourceUnlink() const
    {
        return [source = Upd("hda1.tgz")](const zarn::test::SyscallStop &s) {
            return (s.nr == SYS_unlink && s.Text(0) == source) || (s.nr == SYS_unlinkat && s.Text(1) == source);
        };
    }

    // The archive says it unpacks to more than /volume1 holds; its manifest
    // lists its VERSION as it now stands, as the migration backup checks it.
    void TooLargeToExtract() const
    {
        Must(box.Sh(std::string("set -e; cd ") + kUpd +
                    "; sed -i 's/^zarnhdpackimgextractsize=.*/zarnhdpackimgextractsize=\"1073741824\"/' VERSION"
                    "; d=$(mktemp -d); cp VERSION \"$d\"; /usr/lib/zarn-test/make_manifest \"$d\" VERSION"
                    "; grep -v ' VERSION ' checksum.zarn >> \"$d/checksum.zarn\""
                    "; cat \"$d/checksum.zarn\" > checksum.zarn; rm -rf \"$d\""),
             "archive sizes");
    }

    std::string Md5(const std::string &path) const { return box.Sh("md5sum < '" + path + "'").out.substr(0, 32); }
    std::string Volume(const std::string &name) const { return volume + "/" + name; }
    std::string Upd(const std::string &name) const { return std::string(kUpd) + "/" + name; }
    long long Size(const std::string &path) const { return std::stoll("0" + box.Sh("stat -c %s '" + path + "'").out); }
    // Where the last run logged a line with `what` first, counted from its
    // start; -1 when it did not.
    long LastRunLogged(const std::string &what) const
    {
        const std::vector<std::string> lines = box.Syslog();
        size_t start = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("Start of the updater...") != std::string::npos) start = i;
        for (size_t i = start; i < lines.size(); ++i)
            if (lines[i].find(what) != std::string::npos) return static_cast<long>(i - start);
        return -1;
    }

    std::string archive; // md5 of the update's "hda1.tgz"
};

class StageRecovery : public StageRun, public ::testing::WithParamInterface<RecoveryCase> {};

void DualHead(StageRecovery &t)
{
    const std::string conf = t.box.ReadFile("/etc.defaults/zarninfo.conf");
    t.box.WriteFile("/etc.defaults/zarninfo.conf", conf + "support_dual_head=\"yes\"\n");
}

std::vector<Stop> Stops()
{
    const std::string mv = "/bin/mv";
    return {
        {"BeforeTheMove", "", "", "", [](const StageRun &) { return StageRun::RecordWritten(); }, false,
         [](StageRecovery &t) { EXPECT_EQ(t.Md5(t.Upd("hda1.tgz")), t.archive); }},
        // A move to another volume copies: cut in the middle of the copy
        // (which never stands at the private name in part), and once the
        // copy is whole but the source not yet removed.
        {"HalfCopied", "", "", "", [](const StageRun &t) { return t.CopyWrite(2); }, true,
         [](StageRecovery &t) {
             EXPECT_EQ(t.Md5(t.Upd("hda1.tgz")), t.archive);
             EXPECT_EQ(t.Size(t.Volume(kMovingPart)), 65536);
             EXPECT_FALSE(t.box.Exists(t.Volume(kMoving)));
         }},
        {"CopiedSourceLeft", "", "", "", [](const StageRun &t) { return t.SourceUnlink(); }, true,
         [](StageRecovery &t) {
             EXPECT_EQ(t.Md5(t.Upd("hda1.tgz")), t.archive);
             EXPECT_EQ(t.Md5(t.Volume(kMoving)), t.archive);
         }},
        {"Moved", "", "", "", [](const StageRun &t) { return t.ManifestBegun(); }, false,
         [](StageRecovery &t) {
             EXPECT_FALSE(t.box.Exists(t.Upd("hda1.tgz")));
             EXPECT_EQ(t.Md5(t.Volume(kMoving)), t.archive);
         }},
        {"ManifestWritten", "", "", "", [](const StageRun &t) { return t.RenameToStaged(); }, false,
         [](StageRecovery &t) {
             EXPECT_FALSE(t.box.Exists(t.Upd("hda1.tgz")));
             EXPECT_EQ(t.Md5(t.Volume(kMoving)), t.archive);
             EXPECT_EQ(t.box.Sh("cut -d' ' -f3 " + t.Volume("checksum.zarn")).out, "ZarnUpgrade.tar.gz\n");
         }},
        {"RenamedBeforeTheCompanions", mv, "ZarnUpgradePackages", "", nullptr, false,
         [](StageRecovery &t) {
             EXPECT_FALSE(t.box.Exists(t.Upd("hda1.tgz")));
             EXPECT_EQ(t.Md5(t.Volume("ZarnUpgrade.tar.gz")), t.archive);
             EXPECT_EQ(t.box.Sh(std::string(kCheck) + " " + t.volume).status, 0);
             EXPECT_FALSE(t.box.Exists(t.Volume("ZarnUpgradePackages")));
         }},
        // No manifest can be made on the volume: the staging fails and puts
        // the archive back, through its private name in the update
        // directory. Killed before the archive takes its name there again.
        {"PutBackBeforeItsRename", "", "", "",
         [](const StageRun &t) { return StageRun::Renaming(t.Upd("hda1.tgz.staging"), t.Upd("hda1.tgz")); }, false,
         [](StageRecovery &t) {
             EXPECT_FALSE(t.box.Exists(t.Upd("hda1.tgz")));
             EXPECT_EQ(t.Md5(t.Upd("hda1.tgz.staging")), t.archive);
             EXPECT_FALSE(t.box.Exists(t.Volume(kMoving)));
             EXPECT_FALSE(t.box.Exists(t.Volume("ZarnUpgrade.tar.gz")));
             Must(t.box.Sh("chattr -i " + t.Volume("checksum.zarn")), "manifest writable again");
         },
         [](StageRecovery &t) {
             DualHead(t);
             t.box.WriteFile(t.Volume("checksum.zarn"), "");
             Must(t.box.Sh("chattr +i " + t.Volume("checksum.zarn")), "immutable manifest");
         },
         // Settled before the analysis reads the update directory.
         [](StageRecovery &t) {
             const long settled = t.LastRunLogged("hda1.tgz.staging is whole: taken as /volume1/upd@te/hda1.tgz");
             EXPECT_GT(settled, 0);
             EXPECT_LT(settled, t.LastRunLogged("orgBuildNumber = "));
         }},
    };
}

std::vector<RecoveryCase> Cases()
{
    std::vector<RecoveryCase> all;
    // The archive's line is read only when neither the update directory
    // nor the private name holds the archive: once it is moved, once it is
    // staged, and, in the retry of a put-back, by the migration backup.
    // Elsewhere an unlisted archive stands for both.
    for (const Stop &s : Stops())
        for (Road road : {Road::kOtherVolume, Road::kSameVolume, Road::kUnrecorded})
            for (bool listed : {false, true}) {
                if (s.other_volume_only && road == Road::kSameVolume) continue;
                // Its volume's manifest is made immutable, which a ramfs
                // cannot make a file.
                if (road == Road::kUnrecorded && s.name == "PutBackBeforeItsRename") continue;
                if (listed && s.name != "Moved" && s.name != "RenamedBeforeTheCompanions" &&
                    s.name != "PutBackBeforeItsRename")
                    continue;
                const char *road_name = road == Road::kOtherVolume  ? "OtherVolume"
                                        : road == Road::kSameVolume ? "SameVolume"
                                                                    : "VolumeWithoutRecords";
                all.push_back({s.name + road_name + (listed ? "Listed" : "Unlisted"),
                               s, road, listed});
            }
    const std::vector<Stop> stops = Stops();
    for (const Stop &s : stops)
        if (s.name == "BeforeTheMove" || s.name == "Moved" || s.name == "ManifestWritten")
            all.push_back({s.name + "OverAnEarlierUpdatesStagedFiles", s, Road::kOtherVolume, false, SIGKILL, true});
    for (const Stop &s : stops)
        if (s.name == "Moved") {
            // While cksum reads the copy for its manifest.
            Stop in_cksum = s;
            in_cksum.tool = "/usr/bin/cksum";
            in_cksum.at = "ZarnUpgrade.tar.gz";
            in_cksum.step = nullptr;
            all.push_back({"SigtermOnceMoved", in_cksum, Road::kOtherVolume, false, SIGTERM});
        }
    return all;
}

TEST_P(StageRecovery, RetryAtOnceEndsWithTheArchiveStagedUnderAManifestThatVerifiesIt)
{
    const RecoveryCase &c = GetParam();
    Prepare();
    if (c.road == Road::kOtherVolume) {
        volume = kOtherVolume;
        box.AddVolume(volume, kOtherVolumeBytes);
    } else if (c.road == Road::kUnrecorded) {
        volume = kUnrecorded;
        zarn::test::MountWithoutXattrs(box, volume);
    } else {
        volume = "/volume1";
        TooLargeToExtract();
    }
    if (!c.listed) Must(box.Sh(std::string("sed -i '/ hda1.tgz /d' ") + kUpd + "/checksum.zarn"), "unlisted");
    ASSERT_EQ(box.Sh(std::string("grep -c ' hda1.tgz ' ") + kUpd + "/checksum.zarn").out, c.listed ? "1\n" : "0\n");
    if (c.earlier) {
        box.WriteFile(Volume("ZarnUpgrade.tar.gz"), "an earlier update's archive\n");
        Must(box.Run({"/usr/lib/zarn-test/make_manifest", volume, "ZarnUpgrade.tar.gz"}), "earlier manifest");
        box.WriteFile(Volume("ZarnUpgrade.tar"), "an earlier update's extraction\n");
    }
    box.MakeDir(Upd("packages"));
    box.WriteFile(Upd("packages/pkg.spk"), "package");
    archive = Md5(Upd("hda1.tgz"));
    const std::string new_kernel = Md5(Upd("zImage"));
    if (c.stop.before) c.stop.before(*this);

    StopRun(c.stop, c.sig);
    ASSERT_TRUE(box.Exists(Volume("zarnb@ckup"))) << "the dead run's backup of the boot files";
    c.stop.left(*this);

    const RunResult r = Start();
    ASSERT_FALSE(r.timed_out) << "the retry hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_TRUE(box.SyslogHas("Require ")) << "the volume had room to extract";
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    const RunResult staged = box.Sh(std::string(kCheck) + " " + volume);
    EXPECT_EQ(staged.status, 0) << "the staged archive does not verify: " << staged.err;
    EXPECT_EQ(box.Sh("cut -d' ' -f3 " + Volume("checksum.zarn")).out, "ZarnUpgrade.tar.gz\n");
    EXPECT_EQ(Md5(Volume("ZarnUpgrade.tar.gz")), archive);
    // Nothing else that looks staged, nothing on its way.
    EXPECT_FALSE(box.Exists(Volume("ZarnUpgrade.tar")));
    EXPECT_FALSE(box.Exists(Volume(kMoving)));
    EXPECT_FALSE(box.Exists(Volume(kMovingPart)));
    EXPECT_FALSE(box.Exists(Upd("hda1.tgz.staging")));
    EXPECT_EQ(box.ReadFile(Volume("ZarnUpgradePackages/pkg.spk")), "package");
    // Removed only now that the staging verified.
    EXPECT_FALSE(box.Exists(Volume("zarnb@ckup")));
    auto boot = zarn::test::OnPartition(box, "/dev/zarnboot2", std::string(kCheck) + " \"$m\" && md5sum zImage", true);
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_EQ(boot.out.substr(0, 32), new_kernel);
    if (c.stop.retried) c.stop.retried(*this);
}

INSTANTIATE_TEST_SUITE_P(DeadStaging, StageRecovery, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace

namespace {

// The archive moved where mv moves it: onto a volume whose file system
// keeps no extended attributes (a ramfs, as vfat and exFAT), within such a
// file system that holds the update directory too, and onto a second mount
// of the update directory's own volume, where a rename fails across the
// mounts (EXDEV).
struct MoveRoadCase {
    std::string name;
    std::string volume;
    std::string upd;
    std::function<void(StageRun &)> lay_out;
};

void PrintTo(const MoveRoadCase &c, std::ostream *os) { *os << c.name; }

class MoveRoad : public StageRun, public ::testing::WithParamInterface<MoveRoadCase> {};

TEST_P(MoveRoad, UpdateEndsWithTheArchiveStagedAndVerified)
{
    const MoveRoadCase &c = GetParam();
    Prepare();
    volume = c.volume;
    c.lay_out(*this);
    archive = Md5(c.upd + "/hda1.tgz");

    const RunResult r = box.Run({c.upd + "/updater", "-v", volume}, zarn::test::UpdaterRunOptions());
    ASSERT_FALSE(r.timed_out) << "the run hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_TRUE(box.SyslogHas("Require ")) << "the volume had room to extract";
    const RunResult staged = box.Sh(std::string(kCheck) + " " + volume);
    EXPECT_EQ(staged.status, 0) << "the staged archive does not verify: " << staged.err;
    EXPECT_EQ(box.Sh("cut -d' ' -f3 " + Volume("checksum.zarn")).out, "ZarnUpgrade.tar.gz\n");
    EXPECT_EQ(Md5(Volume("ZarnUpgrade.tar.gz")), archive);
    EXPECT_FALSE(box.Exists(c.upd + "/hda1.tgz"));
    EXPECT_FALSE(box.Exists(Volume(kMoving)));
    EXPECT_FALSE(box.Exists(Volume(kMovingPart)));
    EXPECT_FALSE(box.Exists(Volume("zarnb@ckup"))) << "the backup goes at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Volume, MoveRoad,
    ::testing::Values(MoveRoadCase{"OntoAVolumeWithoutXattrs", kUnrecorded, kUpd,
                                   [](StageRun &t) { zarn::test::MountWithoutXattrs(t.box, kUnrecorded); }},
                      MoveRoadCase{"WithinAVolumeWithoutXattrs", kUnrecorded, std::string(kUnrecorded) + "/upd@te",
                                   [](StageRun &t) {
                                       zarn::test::MountWithoutXattrs(t.box, kUnrecorded);
                                       Must(t.box.Sh(std::string("cp -a ") + kUpd + " " + kUnrecorded + "/upd@te"),
                                            "the update on the ramfs");
                                   }},
                      MoveRoadCase{"OntoABindMountOfTheUpdatesVolume", "/volume4", kUpd,
                                   [](StageRun &t) {
                                       t.TooLargeToExtract();
                                       Must(t.box.Sh("mkdir -p /volume4 && mount --bind /volume1 /volume4"),
                                            "bind mount");
                                   }}),
    [](const auto &info) { return info.param.name; });

// A power cut as the updater is about to remove the update directory's
// archive after its copy to another volume: the devices read back as the
// next boot finds them hold the copy whole at its private name, beside the
// archive in the update directory.
TEST_F(StageRun, CopyIsWholeOnItsDeviceBeforeItsSourceGoes)
{
    Prepare();
    volume = kOtherVolume;
    box.AddVolume(volume, kOtherVolumeBytes);
    // The journal commits only when asked to: what is on the device at the
    // cut is what the updater synced.
    Must(box.Sh("mount -o remount,commit=600 " + volume), "no timed commits");
    archive = Md5(Upd("hda1.tgz"));

    // The order of the updater's own calls: the copy synced, then the source
    // removed.
    StopAtStep([copy = Volume(kMovingPart), removal = SourceUnlink(), synced = false](
                   const zarn::test::SyscallStop &s) mutable {
        synced = synced || ((s.nr == SYS_fsync || s.nr == SYS_fdatasync) && FdPath(s, s.args[0]) == copy);
        if (!removal(s)) return false;
        EXPECT_TRUE(synced) << "the source goes before its copy is synced";
        return true;
    });
    box.KillAll();
    const std::unique_ptr<zarn::test::DeviceSnapshot> cut = box.SnapshotDevices();

    zarn::test::Appliance after;
    zarn::test::InstallStandIns(after);
    after.AttachDevices(*cut);
    const RunResult copy = zarn::test::OnPartition(after, "/dev/vg2", std::string("md5sum < ") + kMoving, true);
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(copy.out.substr(0, 32), archive) << "the copy is not whole on the volume's device";
    const RunResult source = zarn::test::OnPartition(after, "/dev/vg1", "md5sum < upd@te/hda1.tgz", true);
    EXPECT_EQ(source.out.substr(0, 32), archive) << source.err;
}

// A user of the appliance (uid 65534) who may write a root file of the
// volume (mode 0666) links it at the archive's private name on a volume
// root anybody may write to, and writes what they like into it: after a run
// that staged the archive and ended (the same update run again has no
// "hda1.tgz"), or after a run killed past the archive's final rename.
struct LinkCase {
    std::string name;
    bool killed; // the first run was killed past the final rename
    bool listed; // the archive's manifest lists "hda1.tgz"
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class PrivateNameLinked : public StageRun, public ::testing::WithParamInterface<LinkCase> {};

constexpr uid_t kUser = 65534;
constexpr const char kUsersBytes[] = "the user's bytes, not an archive\n";

TEST_P(PrivateNameLinked, IsNeverStagedAndTheStagedArchiveStays)
{
    const LinkCase &c = GetParam();
    Prepare();
    volume = kOtherVolume;
    box.AddVolume(volume, kOtherVolumeBytes);
    Must(box.Sh("chmod 1777 " + volume), "world-writable volume root");
    if (!c.listed) Must(box.Sh(std::string("sed -i '/ hda1.tgz /d' ") + kUpd + "/checksum.zarn"), "unlisted");
    box.MakeDir(Upd("packages"));
    box.WriteFile(Upd("packages/pkg.spk"), "package");
    const std::string shared = Volume("shared.txt");
    box.WriteFile(shared, "root's file others may write\n");
    Must(box.Sh("chown 0:0 " + shared + " && chmod 0666 " + shared), "root's 0666 file");
    archive = Md5(Upd("hda1.tgz"));

    if (c.killed) {
        for (const Stop &s : Stops())
            if (s.name == "RenamedBeforeTheCompanions") StopRun(s);
    } else {
        const RunResult first = Start();
        ASSERT_EQ(first.status, 0) << first.err;
    }
    ASSERT_FALSE(box.Exists(Upd("hda1.tgz")));
    ASSERT_EQ(Md5(Volume("ZarnUpgrade.tar.gz")), archive);

    zarn::test::InAppliance(box, [&] {
        const pid_t user = ::fork();
        if (user == 0) {
            if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(1);
            const std::string moving = std::string(kOtherVolume) + "/" + kMoving;
            if (::link((std::string(kOtherVolume) + "/shared.txt").c_str(), moving.c_str()) != 0) ::_exit(2);
            zarn::test::WriteFile(moving, kUsersBytes);
            ::_exit(0);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(user, &st, 0), user);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the user's link, wait status " << st;
    });
    ASSERT_EQ(box.Sh("stat -c %h:%u " + Volume(kMoving)).out, "2:0\n");

    const RunResult r = Start();
    ASSERT_FALSE(r.timed_out) << "the run hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    const RunResult staged = box.Sh(std::string(kCheck) + " " + volume);
    EXPECT_EQ(staged.status, 0) << "the staged archive does not verify: " << staged.err;
    EXPECT_EQ(box.Sh("cut -d' ' -f3 " + Volume("checksum.zarn")).out, "ZarnUpgrade.tar.gz\n");
    EXPECT_EQ(Md5(Volume("ZarnUpgrade.tar.gz")), archive) << "the staged archive is gone";
    // Only the name went: the user's file is as the user left it.
    EXPECT_FALSE(box.Exists(Volume(kMoving)));
    EXPECT_EQ(box.ReadFile(shared), kUsersBytes);
    EXPECT_EQ(box.Sh("stat -c %h:%u:%a " + shared).out, "1:0:666\n");
}

INSTANTIATE_TEST_SUITE_P(HardLink, PrivateNameLinked,
                         ::testing::Values(LinkCase{"AfterAWholeRunUnlisted", false, false},
                                           LinkCase{"AfterAWholeRunListed", false, true},
                                           LinkCase{"KilledPastTheFinalRenameUnlisted", true, false},
                                           LinkCase{"KilledPastTheFinalRenameListed", true, true}),
                         [](const auto &info) { return info.param.name; });

} // namespace
