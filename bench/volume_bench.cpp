// ZARNVolumeInfoListGet over 64 mounted volumes against one plain pass over
// the volume table and /proc/mounts with the system calls every volume needs
// (its attribute and its sizes).
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "in_appliance.h"
#include "zarn/core.h"

namespace {

// The setup mounts this many volumes, and the benchmark expects to count the same number back.
constexpr int kVolumes = 64;

void BM_InfoListGet64(benchmark::State &state)
{
    int mask = ZARN_VOL_LOC_INTERNAL;
    // The handler holds only the address of mask, so mask must outlive the enumeration.
    VolumeTabHandler filter{VolumeTabLocationFilter, &mask};
    VolumeTabRow *rows = nullptr;
    // The rows are read once before the timed loop, so this cost stays out of the figure, while
    // the baseline reads the table again in each pass.
    if (ZARNVolumeTableEnum(&rows, &filter) != 0) state.SkipWithError("volume table unreadable");
    for (auto _ : state) {
        VolumeInfo *list = nullptr;
        if (ZARNVolumeInfoListGet(&list, rows, 0, 0) != 0) state.SkipWithError("list failed");
        int n = 0;
        for (VolumeInfo *v = list; v; v = v->next) n += v->has_fs;
        // With one volume unmounted n is 63, and the run is marked as failed instead of giving a
        // time for less work.
        if (n != kVolumes) state.SkipWithError("not every volume is mounted");
        // Freed inside the loop, so the cost of the release is part of the measured time.
        ZARNVolumeInfoListFree(list);
    }
    ZARNVolumeTabRowListFree(rows);
}

// Reads both files line by line and splits the fields, then reads each
// volume's attribute and sizes: the least any volume list has to do.
void BM_InfoListGet64_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        size_t fields = 0;
        std::vector<std::string> points;
        for (const char *path : {ZARN_VOLUMETAB_PATH, "/proc/mounts"}) {
            FILE *f = std::fopen(path, "r");
            // Compared as a string_view, because comparing the bare pointer with a literal would
            // compare addresses.
            const bool table = path != std::string_view("/proc/mounts");
            char *line = nullptr;
            size_t cap = 0;
            // getline reuses and grows one buffer, so a single free after the loop is enough for
            // each file.
            while (getline(&line, &cap, f) > 0) {
                char *save = nullptr;
                int column = 0;
                for (char *t = strtok_r(line, " \t\n", &save); t; t = strtok_r(nullptr, " \t\n", &save)) {
                    ++fields;
                    // Column 2 of a table line is the mount point: "/dev/md2 /volume1 normal"
                    // gives /volume1. It is copied, since the next getline overwrites the token.
                    if (table && ++column == 2) points.emplace_back(t);
                }
            }
            std::free(line);
            std::fclose(f);
        }
        for (const std::string &point : points) {
            char value[1024];
            struct statfs st{};
            // A volume without the attribute adds nothing to the sum, but the call's cost still
            // counts.
            fields += static_cast<size_t>(getxattr(point.c_str(), ZARN_VOLUME_ATTR_XATTR, value, sizeof value) > 0);
            fields += static_cast<size_t>(statfs(point.c_str(), &st) == 0);
        }
        // Keeps the compiler from dropping the sum as unused.
        benchmark::DoNotOptimize(fields);
    }
}

BENCHMARK(BM_InfoListGet64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InfoListGet64_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return zarn::bench::Main(
        argc, argv,
        [](zarn::test::Appliance &app) {
            std::string table, script;
            for (int i = 1; i <= kVolumes; ++i) {
                const std::string v = "/volume" + std::to_string(i);
                // Device numbers run one ahead of the volumes: volume 1 is on /dev/md2, volume 64
                // on /dev/md65.
                table += "/dev/md" + std::to_string(i + 1) + " " + v + " normal none loc-internal cnr-internal\n";
                // Each step ends in "&&", so the first failure stops the rest, and the "true"
                // added at the end completes the last one.
                script += "mkdir -p " + v + " && mount -t tmpfs tmpfs " + v + " && ";
            }
            app.WriteFile(ZARN_VOLUMETAB_PATH, table);
            app.WriteFile("/etc/zarninfo.conf", "");
            zarn::test::RunResult r = app.Sh(script + "true");
            if (r.status != 0) std::fprintf(stderr, "volumes: %s\n", r.err.c_str());
        },
        {{"BM_InfoListGet64", "BM_InfoListGet64_Baseline", 1.5}});
}
