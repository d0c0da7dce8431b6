// The real updater stopped by a signal in its staging on a volume too small
// to extract the system archive on, then started again at once: the retry
// ends with the archive staged under a manifest that verifies it, or fails
// and rolls back; never success with an archive nothing verifies, and never
// without the backup of the old boot files until one of the two is true.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait.h"
#include "system/appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::Must;
using zarn::test::RunResult;
using zarn::test::WaitUntil;

constexpr auto kEventWait = std::chrono::seconds(120);
constexpr const char kUpd[] = "/volume1/upd@te";
// Room for the backup of the boot files and the archive, not for the
// extraction's 10 MB margin.
constexpr const char kVolume[] = "/volume2";
constexpr unsigned long long kVolumeBytes = 8ull << 20;
constexpr const char kCheck[] = "/usr/lib/zarn-test/make_manifest --check";

class StageRecovery;

struct RecoveryCase {
    std::string name;
    std::string tool; // the tool the dead run stopped in
    std::string at;   // once its arguments named this
    int sig;
    std::function<void(StageRecovery &)> meanwhile; // done to the volume before the retry
    int status;
    std::string record;
    std::string logged; // by the retry
};

void PrintTo(const RecoveryCase &c, std::ostream *os) { *os << c.name; }

class StageRecovery : public zarn::test::UpdateRoad, public ::testing::WithParamInterface<RecoveryCase> {
public:
    using UpdateRoad::box;

    RunResult Start() const { return box.Run({zarn::test::kUpdater, "-v", kVolume}, zarn::test::UpdaterRunOptions()); }

    // Runs the update until the tool stops, ends the run with sig, and
    // leaves the tool as it was.
    void StopRun(const RecoveryCase &c) const
    {
        StopToolAt(c.tool, c.at);
        auto first = std::async(std::launch::async, [&] { return Start(); });
        EXPECT_TRUE(WaitUntil([&] { return box.Exists("/tmp/at-kill-point"); }, kEventWait)) << "stop point not reached";
        int tool = 0, updater = 0;
        std::istringstream(box.ReadFile("/tmp/at-kill-point")) >> tool >> updater;
        EXPECT_GT(updater, 1);
        if (updater > 1) Must(box.Sh("kill -" + std::to_string(c.sig) + " " + std::to_string(updater)), "signal");
        EXPECT_EQ(first.get().status, 128 + c.sig);
        if (tool > 1) box.Sh("kill -9 " + std::to_string(tool));
        RestoreTool(c.tool);
        box.Sh("rm -rf /tmp/updater.* /tmp/at-kill-point");
    }

    std::string Md5(const std::string &path) const { return box.Sh("md5sum < '" + path + "'").out.substr(0, 32); }
    std::string Volume(const std::string &name) const { return std::string(kVolume) + "/" + name; }
};

// The volume as the dead run left it once the archive was moved and before
// its manifest was written.
void ArchiveMovedNoManifest(StageRecovery &t)
{
    EXPECT_FALSE(t.box.Exists(std::string(kUpd) + "/hda1.tgz"));
    EXPECT_TRUE(t.box.Exists(t.Volume("ZarnUpgrade.tar.gz")));
    EXPECT_FALSE(t.box.Exists(t.Volume("checksum.zarn")));
}

std::vector<RecoveryCase> Cases()
{
    const std::string cksum = "/usr/bin/cksum", mv = "/bin/mv";
    return {
        {"SigkillOnceTheArchiveIsMoved", cksum, "ZarnUpgrade.tar.gz", SIGKILL, ArchiveMovedNoManifest, 0, "R:0:",
         "moved by a run that died"},
        {"SigtermOnceTheArchiveIsMoved", cksum, "ZarnUpgrade.tar.gz", SIGTERM, ArchiveMovedNoManifest, 0, "R:0:",
         "moved by a run that died"},
        // The file at the staged name is not the archive's (an earlier
        // update's, say), and a manifest that verifies it stands beside it:
        // neither makes the archive staged.
        {"OtherFileUnderAManifestThatVerifiesIt", cksum, "ZarnUpgrade.tar.gz", SIGKILL,
         [](StageRecovery &t) {
             ArchiveMovedNoManifest(t);
             t.box.WriteFile(t.Volume("ZarnUpgrade.tar.gz"), "an earlier update's archive\n");
             Must(t.box.Run({"/usr/lib/zarn-test/make_manifest", kVolume, "ZarnUpgrade.tar.gz"}), "old manifest");
         },
         26, "C:-26:", "/volume2/ZarnUpgrade.tar.gz is not the archive's hda1.tgz"},
        // Killed once the manifest is in, before the companions are moved.
        {"SigkillBeforeTheCompanionsMove", mv, "ZarnUpgradePackages", SIGKILL,
         [](StageRecovery &t) {
             EXPECT_FALSE(t.box.Exists(std::string(kUpd) + "/hda1.tgz"));
             EXPECT_TRUE(t.box.Exists(t.Volume("checksum.zarn")));
             EXPECT_FALSE(t.box.Exists(t.Volume("ZarnUpgradePackages")));
         },
         0, "R:0:", "moved by a run that died"},
    };
}

TEST_P(StageRecovery, RetryAtOnceStagesTheArchiveOrRollsBack)
{
    const RecoveryCase &c = GetParam();
    Prepare();
    box.AddVolume(kVolume, kVolumeBytes);
    box.MakeDir(std::string(kUpd) + "/packages");
    box.WriteFile(std::string(kUpd) + "/packages/pkg.spk", "package");
    const std::string archive = Md5(std::string(kUpd) + "/hda1.tgz");
    const std::string new_kernel = Md5(std::string(kUpd) + "/zImage");

    StopRun(c);
    ASSERT_TRUE(box.Exists(Volume("zarnb@ckup"))) << "the dead run's backup of the boot files";
    if (c.meanwhile) c.meanwhile(*this);

    const RunResult r = Start();
    ASSERT_FALSE(r.timed_out) << "the retry hung";
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(LastRecord(), c.record);
    EXPECT_TRUE(box.SyslogHas("Require ")) << "the volume had room to extract";
    EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged;
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    // Removed on success, consumed by the rollback on failure.
    EXPECT_FALSE(box.Exists(Volume("zarnb@ckup")));

    if (c.status == 0) {
        const RunResult staged = box.Sh(std::string(kCheck) + " " + kVolume);
        EXPECT_EQ(staged.status, 0) << "the staged archive does not verify: " << staged.err;
        EXPECT_EQ(box.Sh("cut -d' ' -f3 " + Volume("checksum.zarn")).out, "ZarnUpgrade.tar.gz\n");
        EXPECT_EQ(Md5(Volume("ZarnUpgrade.tar.gz")), archive);
        EXPECT_EQ(box.ReadFile(Volume("ZarnUpgradePackages/pkg.spk")), "package");
        auto boot = zarn::test::OnPartition(box, "/dev/zarnboot2", std::string(kCheck) + " \"$m\" && md5sum zImage", true);
        EXPECT_EQ(boot.status, 0) << boot.err;
        EXPECT_EQ(boot.out.substr(0, 32), new_kernel);
    } else {
        EXPECT_FALSE(box.Exists(Volume("ZarnUpgrade.tar.gz")));
        // The old boot files are back; the restore keeps the new "vender"
        // beside "vendor", as it goes by the partition's names.
        std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
        const std::string line = "  ./vender\n";
        if (const auto at = boot.find(line); at != std::string::npos && at >= 32) boot.erase(at - 32, 32 + line.size());
        EXPECT_EQ(boot, boot_before) << "boot partition not restored";
    }
}

INSTANTIATE_TEST_SUITE_P(DeadStaging, StageRecovery, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
