// The real updater run on an updatable appliance, with its progress records
// sampled while it runs: the fixture of the update-road tests.
#ifndef ZARN_TEST_UPDATE_ROAD_FIXTURE_H
#define ZARN_TEST_UPDATE_ROAD_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "system/appliance.h"
#include "system/sample_archive.h"

namespace zarn::test {

inline constexpr const char kUpdater[] = "/volume1/upd@te/updater";
inline constexpr const char kBios[] = "/usr/lib/zarn-test/zarnbios_standin.so";

// How the tests start the updater: the board stand-in preloaded, a time
// limit that a hang runs into.
inline RunOptions UpdaterRunOptions(const std::string &cwd = "/")
{
    RunOptions o;
    o.cwd = cwd;
    o.preload = {kBios};
    o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    o.timeout = std::chrono::seconds(240);
    return o;
}

// The progress records of a whole update, in order.
inline const std::vector<std::string> kFullRoad = {"A:10", "P:0",  "P:10", "P:30", "P:40", "P:60",  "P:70",
                                                   "P:80", "P:90", "P:100", "C:0", "C:10", "C:20",  "C:30",
                                                   "C:40", "C:50", "C:60", "C:70", "C:100", "R:0"};

class UpdateRoad : public ::testing::Test {
protected:
    void Prepare(const SampleArchive &spec = {})
    {
        zarn::test::LayOutUpdatableAppliance(box, spec);
        box.CopyIn(zarn::test::BuiltProgram("platform/zarnbios_standin.so"), kBios);
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-X4\n");
        box.WriteFile("/proc/sys/kernel/zarn_install_flag", "0\n");
        box.WriteFile("/run/platform/zarnbios/state", "board_type=1\n");
        boot_before = zarn::test::PartitionListing(box, "/dev/zarnboot2");
        factory_before = zarn::test::PartitionListing(box, "/dev/zarnboot1");
    }

    // Runs the updater and samples its progress records while it runs.
    RunResult Update(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), kUpdater);
        return UpdateWith(args);
    }

    // As Update, with the whole command given: another program path for the
    // updater, or a shell that prepares its start and then execs it.
    RunResult UpdateWith(const std::vector<std::string> &argv, const std::string &cwd = "/")
    {
        const RunOptions o = UpdaterRunOptions(cwd);
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done) {
                std::string rec = box.ReadFile("/tmp/update.progress");
                rec = rec.substr(0, rec.find(' '));
                if (!rec.empty() && rec.back() == ':') rec.pop_back();
                if (!rec.empty() && (records.empty() || records.back() != rec)) records.push_back(rec);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        RunResult r = box.Run(argv, o);
        done = true;
        watcher.join();
        return r;
    }

    std::string LastRecord() const
    {
        std::string rec = box.Progress();
        return rec.substr(0, rec.find(' '));
    }

    // Records seen must keep the road's order. The extraction reports the
    // staged file's growth once a second, so on a slow machine any percent
    // below the companions' record may come between the staging's start and
    // that record, never falling.
    void ExpectInOrder(const std::vector<std::string> &road) const
    {
        const auto companions = std::find(road.begin(), road.end(), "C:70");
        const size_t companions_at = static_cast<size_t>(companions - road.begin());
        size_t at = 0;
        int extracted = 0;
        for (auto &rec : records) {
            const int percent = ExtractionPercent(rec);
            if (percent > 0 && companions != road.end() && at < companions_at) {
                ASSERT_GE(percent, extracted) << "extraction record " << rec << " fell; seen: " << Seen();
                extracted = percent;
                continue;
            }
            while (at < road.size() && road[at] != rec) ++at;
            ASSERT_LT(at, road.size()) << "record " << rec << " out of order; seen: " << Seen();
        }
    }

    // n of an extraction record "C:n" (0 < n < 70), else -1.
    static int ExtractionPercent(const std::string &rec)
    {
        if (rec.size() < 3 || rec.compare(0, 2, "C:") != 0) return -1;
        const std::string digits = rec.substr(2);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
        const int n = std::stoi(digits);
        return n > 0 && n < 70 ? n : -1;
    }

    std::string Seen() const
    {
        std::string s;
        for (auto &r : records) s += r + " ";
        return s;
    }

    void ExpectBootDeviceUntouched() const
    {
        EXPECT_EQ(zarn::test::PartitionListing(box, "/dev/zarnboot2"), boot_before);
        EXPECT_EQ(zarn::test::PartitionListing(box, "/dev/zarnboot1"), factory_before);
    }

    // The update log's last line, and its text after the time stamp.
    std::string LastLogLine() const
    {
        std::string log = box.UpdateLog();
        while (!log.empty() && log.back() == '\n') log.pop_back();
        return log.substr(log.rfind('\n') + 1);
    }
    std::string LastLogText() const
    {
        const std::string line = LastLogLine();
        return line.substr(line.find('\t') + 1);
    }

    void TearDown() override
    {
        if (!HasFailure()) return;
        std::string all;
        for (auto &l : box.Syslog()) all += "  " + l + "\n";
        std::fprintf(stderr, "progress seen: %s\nsyslog:\n%s", Seen().c_str(), all.c_str());
        std::fprintf(stderr, "volume:\n%s", box.Sh("ls -laR /volume1 | head -40").out.c_str());
    }

    Appliance box;
    std::vector<std::string> records;
    std::string boot_before, factory_before;
};

} // namespace zarn::test

#endif
