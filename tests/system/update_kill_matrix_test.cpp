// A successful update cut short by a power cut at points along its road:
// every process of the appliance killed at once when the point is reached,
// the devices read back as they held the data at that moment. No point may
// leave a machine that neither boots the old system, nor boots the new one
// with its archive staged, nor keeps a backup to recover from.
//
// The suite cuts at a few points; ZARN_KILL_POINTS=all cuts at every one
// (the others are skipped without it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "system/appliance.h"
#include "system/power_cut.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::AfterCut;
using zarn::test::kFullRoad;

struct KillPoint {
    std::string name;
    std::string record; // cut once the progress file has reached this record
    std::string logged; // or once syslog has this text
    bool in_suite = false;
};

std::vector<KillPoint> Points()
{
    std::vector<KillPoint> p;
    for (const char *rec : {"A:10", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:90", "P:100", "C:0", "C:70",
                            "C:100", "R:0"})
        p.push_back({std::string("Record") + rec, rec, "", false});
    for (const char *line : {"file [zImage] is being copied", "file [rd.gz] is being copied",
                             "file [/tmp/bootmnt/updater] is being removed", "checksum file updated by",
                             "==== Start flash update ====", "==== Finish flash update ====", "successfully backup image for System Migration",
                             "Decompress hda1.tgz to ZarnUpgrade.tar", "checksum of /volume1/ZarnUpgrade.tar is written",
                             "==== Finish updater post-action ====", "Congratulations!!"})
        p.push_back({std::string("Log ") + line, "", line, false});
    for (auto &k : p)
        k.in_suite = k.name == "RecordP:40" || k.name == "Log file [rd.gz] is being copied" || k.name == "RecordP:80" ||
                     k.name == "Log Decompress hda1.tgz to ZarnUpgrade.tar" || k.name == "RecordR:0";
    return p;
}

class KillMatrix : public zarn::test::UpdateRoad {
protected:
    // Where the last record stands on the road; -1 when it is not on it.
    int RoadIndex(const std::string &rec) const
    {
        for (size_t i = 0; i < kFullRoad.size(); ++i)
            if (kFullRoad[i] == rec) return static_cast<int>(i);
        return -1;
    }
    int CurrentIndex() const
    {
        std::string rec = box.Progress();
        rec = rec.substr(0, rec.find(' '));
        if (!rec.empty() && rec.back() == ':') rec.pop_back();
        return RoadIndex(rec);
    }

    // Runs the update and cuts the power at k: false when k was never met
    // (the run ended first).
    bool CutAt(const KillPoint &k)
    {
        const zarn::test::RunOptions o = zarn::test::UpdaterRunOptions();
        auto run = std::async(std::launch::async, [&] { return box.Run({zarn::test::kUpdater, "-x"}, o); });
        const int target = k.record.empty() ? -1 : RoadIndex(k.record);
        bool met = false;
        for (;;) {
            // Looked at after the end is known, so a point the run reached
            // just before it ended still counts.
            const bool ended = run.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
            met = k.record.empty() ? box.SyslogHas(k.logged) : CurrentIndex() >= target;
            if (met || ended) break;
        }
        box.KillAll();
        snapshot = box.SnapshotDevices();
        run.get();
        return met;
    }

    std::unique_ptr<zarn::test::DeviceSnapshot> snapshot;
};

void PrintTo(const KillPoint &k, std::ostream *os) { *os << k.name; }

class KillMatrixAt : public KillMatrix, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillMatrixAt, LeavesAMachineThatBootsOrRecovers)
{
    const KillPoint &k = GetParam();
    const char *points = std::getenv("ZARN_KILL_POINTS");
    if (!k.in_suite && !(points && std::string(points) == "all")) GTEST_SKIP() << "ZARN_KILL_POINTS=all cuts here";
    Prepare();
    const std::string old_kernel =
        box.Sh("m=/tmp/.k; mkdir -p $m; mount -o ro /dev/zarnboot2 $m && md5sum $m/zImage | cut -c1-32; umount $m")
            .out.substr(0, 32);
    const std::string new_kernel = box.Sh("md5sum /volume1/upd@te/zImage | cut -c1-32").out.substr(0, 32);
    EXPECT_TRUE(CutAt(k)) << "the run ended before the point";
    const auto after = zarn::test::ReadAfterCut(*snapshot, old_kernel, new_kernel);
    std::printf("kill matrix: %s: %s (%s)\n", k.name.c_str(), zarn::test::AfterCutName(after.state), after.why.c_str());
    EXPECT_NE(after.state, AfterCut::kBroken) << after.why;
}

INSTANTIATE_TEST_SUITE_P(PowerCut, KillMatrixAt, ::testing::ValuesIn(Points()), [](const auto &info) {
    std::string n;
    for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

} // namespace
