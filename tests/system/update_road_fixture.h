// The real updater run on an updatable appliance, with every progress record
// it writes: the fixture of the update-road tests.
#ifndef ZARN_TEST_UPDATE_ROAD_FIXTURE_H
#define ZARN_TEST_UPDATE_ROAD_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/must.h"
#include "system/sample_archive.h"

namespace zarn::test {

inline constexpr const char kUpdater[] = "/volume1/upd@te/updater";
inline constexpr const char kBios[] = "/usr/lib/zarn-test/zarnbios_standin.so";
// Where the watcher preloaded with the board stand-in notes each write to
// the progress file, one a line.
inline constexpr const char kProgressLog[] = "/run/platform/progress/log";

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

// In a whole road: the extraction's records, written once a second while
// the system archive is decompressed. Any run of "C:n" with n never falling
// stands there, none at all when the archive is moved or the decompressor
// ends at once.
inline const std::string kExtracting = "C:n...";

// Every record of a road, in order, from its parts.
inline std::vector<std::string> Road(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> road;
    for (auto &part : parts) road.insert(road.end(), part.begin(), part.end());
    return road;
}

// The flash phase of a whole update on a board whose firmware is up to date.
inline const std::vector<std::string> kFlashRecords = {"A:10", "P:0",  "P:10", "P:30", "P:40",
                                                       "P:60", "P:70", "P:80", "P:100"};
// The same where a firmware image is staged.
inline const std::vector<std::string> kFlashRecordsWithFirmware = {"A:10", "P:0",  "P:10", "P:30", "P:40",
                                                                   "P:60", "P:70", "P:80", "P:90", "P:100"};
// The post-action with the system archive staged, up to the end of the
// road: the final record comes before the last messages and again after
// the flush.
inline const std::vector<std::string> kStagedPostAction = {"C:0", kExtracting, "C:70", "C:100", "R:0", "R:0"};
// The post-action with nothing staged (-r, group mode).
inline const std::vector<std::string> kUnstagedPostAction = {"C:0", "C:100", "R:0", "R:0"};
// Every record of a whole update.
inline const std::vector<std::string> kWholeRoad = Road({kFlashRecords, kStagedPostAction});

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
        box.MakeDir("/run/platform/progress");
    }

    // The tool stops for good when its arguments name `what`, after it did
    // `first` (a shell line over its arguments "$@": a part of its work, say)
    // and told so in /tmp/at-kill-point (its own pid and the updater's): the
    // run can be killed at exactly that step.
    void StopToolAt(const std::string &tool, const std::string &what, const std::string &first = "") const
    {
        Must(box.Sh("cp -p " + tool + " " + tool + ".real"), "keep " + tool);
        box.WriteFile(tool,
                      "#!/bin/sh\ncase \"$*\" in *'" + what + "'*) " + (first.empty() ? "" : first + "; ") +
                          "echo $$ $PPID > /tmp/.at-kill-point; mv /tmp/.at-kill-point /tmp/at-kill-point; "
                          "exec sleep 600;; esac\nexec " + tool + ".real \"$@\"\n",
                      0755);
    }
    void RestoreTool(const std::string &tool) const
    {
        // Renamed over the stand-in, which may be mv itself.
        Must(box.Sh("mv -f " + tool + ".real " + tool), "restore " + tool);
    }

    // Runs the updater and keeps every progress record it writes.
    RunResult Update(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), kUpdater);
        return UpdateWith(args);
    }

    // As Update, with the whole command given: another program path for the
    // updater, or a shell that prepares its start and then execs it.
    RunResult UpdateWith(const std::vector<std::string> &argv, const std::string &cwd = "/")
    {
        box.Remove(kProgressLog);
        RunResult r = box.Run(argv, UpdaterRunOptions(cwd));
        std::istringstream written(box.Exists(kProgressLog) ? box.ReadFile(kProgressLog) : "");
        for (std::string line; std::getline(written, line);) {
            std::string rec = line.substr(0, line.find(' '));
            if (!rec.empty() && rec.back() == ':') rec.pop_back();
            records.push_back(rec);
        }
        return r;
    }

    std::string LastRecord() const
    {
        std::string rec = box.Progress();
        return rec.substr(0, rec.find(' '));
    }

    // Records written must keep the road's order. The extraction reports
    // the staged file's growth once a second, so on a slow machine any
    // percent below the companions' record may come between the staging's
    // start and that record, never falling.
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

    // Every record written is the road's, in its order, nothing missing and
    // nothing more; kExtracting takes the extraction's records.
    void ExpectWholeRoad(const std::vector<std::string> &road) const
    {
        std::string expected;
        for (auto &r : road) expected += r + " ";
        EXPECT_TRUE(Matches(0, road, 0, 0)) << "records written: " << Seen() << "\nroad: " << expected;
    }

    // Whether records[i...] are road[j...]; `floor` is the extraction's
    // last percent.
    bool Matches(size_t i, const std::vector<std::string> &road, size_t j, int floor) const
    {
        if (j == road.size()) return i == records.size();
        if (road[j] == kExtracting) {
            if (Matches(i, road, j + 1, 0)) return true;
            const int percent = i < records.size() ? StagingPercent(records[i]) : -1;
            return percent >= floor && Matches(i + 1, road, j, percent);
        }
        return i < records.size() && records[i] == road[j] && Matches(i + 1, road, j + 1, floor);
    }

    // n of a record "C:n" (0 <= n <= 100), else -1.
    static int StagingPercent(const std::string &rec)
    {
        if (rec.size() < 3 || rec.compare(0, 2, "C:") != 0) return -1;
        const std::string digits = rec.substr(2);
        if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
        const int n = std::stoi(digits);
        return n <= 100 ? n : -1;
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
        std::fprintf(stderr, "progress written: %s\nsyslog:\n%s", Seen().c_str(), all.c_str());
        std::fprintf(stderr, "volume:\n%s", box.Sh("ls -laR /volume1 | head -40").out.c_str());
    }

    Appliance box;
    std::vector<std::string> records;
    std::string boot_before, factory_before;
};

} // namespace zarn::test

#endif
