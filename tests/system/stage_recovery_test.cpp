// The real updater killed in its staging on a volume too small to extract
// the system archive on, at each point from the move of the archive to the
// volume's manifest and just after, then started again at once: the retry
// ends 0 only with the archive staged under a manifest that verifies it,
// and the backup of the old boot files stays until then. For a move to
// another volume and a rename on the same one, with an archive whose
// manifest lists "hda1.tgz" and one whose manifest does not (nothing asks
// it to: without eMMC "hda1.tgz" is a removal row of the boot files).
// Also killed in the put-back of a staging that failed, once the archive is
// at its private name in the update directory, on a dual-head appliance,
// where a failed system-migration backup stops the update.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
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

enum class Road {
    kOtherVolume, // the update directory on /volume1, staged onto /volume2: mv copies
    kSameVolume,  // both on /volume1: mv renames
};

class StageRecovery;

// The old and the new path of a rename.
using Renamed = std::function<std::pair<std::string, std::string>(const StageRecovery &)>;

// Where the dead run stops: in a tool whose arguments name `at` (after the
// tool did `first`), or, with renamed, entering that rename.
struct Stop {
    std::string name;
    std::string tool, at, first;
    Renamed renamed;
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

class StageRecovery : public zarn::test::UpdateRoad, public ::testing::WithParamInterface<RecoveryCase> {
public:
    using UpdateRoad::box;

    std::string volume;

    std::vector<std::string> Argv() const { return {zarn::test::kUpdater, "-v", volume}; }
    RunResult Start() const { return box.Run(Argv(), zarn::test::UpdaterRunOptions()); }

    // Runs the update until the tool stops, ends the run with sig, and
    // leaves the tool as it was.
    void StopInTool(const RecoveryCase &c) const
    {
        StopToolAt(c.stop.tool, c.stop.at, c.stop.first);
        auto first = std::async(std::launch::async, [&] { return Start(); });
        EXPECT_TRUE(WaitUntil([&] { return box.Exists("/tmp/at-kill-point"); }, kEventWait)) << "stop point not reached";
        int tool = 0, updater = 0;
        std::istringstream(box.ReadFile("/tmp/at-kill-point")) >> tool >> updater;
        EXPECT_GT(updater, 1);
        if (updater > 1) Must(box.Sh("kill -" + std::to_string(c.sig) + " " + std::to_string(updater)), "signal");
        EXPECT_EQ(first.get().status, 128 + c.sig);
        if (tool > 1) box.Sh("kill -9 " + std::to_string(tool));
        RestoreTool(c.stop.tool);
    }

    // Runs the update under a tracer that kills it as it enters the rename
    // of the stop.
    void StopAtRename(const Stop &stop) const
    {
        const std::vector<std::string> argv = Argv();
        const auto [from, to] = stop.renamed(*this);
        zarn::test::InAppliance(
            box,
            [&] {
                bool met = false;
                const int status = zarn::test::RunTraced(
                    argv,
                    {"LD_PRELOAD=" + std::string(zarn::test::kBios),
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                    "/tmp/traced.out", [&](const zarn::test::SyscallStop &s) {
                        std::string a, b;
                        met = met || (s.Rename(&a, &b) && a == from && b == to);
                        return met ? zarn::test::TraceNext::kKill : zarn::test::TraceNext::kGoOn;
                    });
                EXPECT_TRUE(met) << "the rename was never reached";
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
            },
            std::chrono::seconds(240));
    }

    void StopRun(const RecoveryCase &c) const
    {
        if (c.stop.renamed)
            StopAtRename(c.stop);
        else
            StopInTool(c);
        box.Sh("rm -rf /tmp/updater.* /tmp/at-kill-point");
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

void DualHead(StageRecovery &t)
{
    const std::string conf = t.box.ReadFile("/etc.defaults/zarninfo.conf");
    t.box.WriteFile("/etc.defaults/zarninfo.conf", conf + "support_dual_head=\"yes\"\n");
}

std::vector<Stop> Stops()
{
    const std::string mv = "/bin/mv";
    return {
        {"BeforeTheMove", mv, "hda1.tgz", "", nullptr, false,
         [](StageRecovery &t) { EXPECT_EQ(t.Md5(t.Upd("hda1.tgz")), t.archive); }},
        // A move to another volume copies: cut in the middle of the copy, and
        // once the copy is whole but the source not yet removed.
        {"HalfCopied", mv, "hda1.tgz", "head -c 100000 \"$2\" > \"$3\"", nullptr, true,
         [](StageRecovery &t) {
             EXPECT_EQ(t.Md5(t.Upd("hda1.tgz")), t.archive);
             EXPECT_EQ(t.Size(t.Volume(kMoving)), 100000);
         }},
        {"CopiedSourceLeft", mv, "hda1.tgz", "cp \"$2\" \"$3\"", nullptr, true,
         [](StageRecovery &t) {
             EXPECT_EQ(t.Md5(t.Upd("hda1.tgz")), t.archive);
             EXPECT_EQ(t.Md5(t.Volume(kMoving)), t.archive);
         }},
        {"Moved", "/usr/bin/cksum", "ZarnUpgrade.tar.gz", "", nullptr, false,
         [](StageRecovery &t) {
             EXPECT_FALSE(t.box.Exists(t.Upd("hda1.tgz")));
             EXPECT_EQ(t.Md5(t.Volume(kMoving)), t.archive);
         }},
        {"ManifestWritten", "", "", "",
         [](const StageRecovery &t) { return std::make_pair(t.Volume(kMoving), t.Volume("ZarnUpgrade.tar.gz")); },
         false,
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
         [](const StageRecovery &t) { return std::make_pair(t.Upd("hda1.tgz.staging"), t.Upd("hda1.tgz")); }, false,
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
        for (Road road : {Road::kOtherVolume, Road::kSameVolume})
            for (bool listed : {false, true}) {
                if (s.other_volume_only && road == Road::kSameVolume) continue;
                if (listed && s.name != "Moved" && s.name != "RenamedBeforeTheCompanions" &&
                    s.name != "PutBackBeforeItsRename")
                    continue;
                all.push_back({s.name + (road == Road::kOtherVolume ? "OtherVolume" : "SameVolume") +
                                   (listed ? "Listed" : "Unlisted"),
                               s, road, listed});
            }
    const std::vector<Stop> stops = Stops();
    for (const Stop &s : stops)
        if (s.name == "BeforeTheMove" || s.name == "Moved" || s.name == "ManifestWritten")
            all.push_back({s.name + "OverAnEarlierUpdatesStagedFiles", s, Road::kOtherVolume, false, SIGKILL, true});
    for (const Stop &s : stops)
        if (s.name == "Moved") all.push_back({"SigtermOnceMoved", s, Road::kOtherVolume, false, SIGTERM});
    return all;
}

TEST_P(StageRecovery, RetryAtOnceEndsWithTheArchiveStagedUnderAManifestThatVerifiesIt)
{
    const RecoveryCase &c = GetParam();
    Prepare();
    if (c.road == Road::kOtherVolume) {
        volume = kOtherVolume;
        box.AddVolume(volume, kOtherVolumeBytes);
    } else {
        volume = "/volume1";
        // Too small for what the archive says it unpacks to; the archive's
        // manifest lists its VERSION as it now stands, as the migration
        // backup checks it.
        Must(box.Sh(std::string("set -e; cd ") + kUpd +
                    "; sed -i 's/^zarnhdpackimgextractsize=.*/zarnhdpackimgextractsize=\"1073741824\"/' VERSION"
                    "; d=$(mktemp -d); cp VERSION \"$d\"; /usr/lib/zarn-test/make_manifest \"$d\" VERSION"
                    "; grep -v ' VERSION ' checksum.zarn >> \"$d/checksum.zarn\""
                    "; cat \"$d/checksum.zarn\" > checksum.zarn; rm -rf \"$d\""),
             "archive sizes");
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

    StopRun(c);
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
