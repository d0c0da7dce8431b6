// The disk enumeration of 72 fixture disks (64 internal bays and 8 system
// disks), live and through the enumeration cache, against `lsblk -d -b`
// walking the same sysfs tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "in_appliance.h"
#include "system/disk_fixture.h"
#include "zarn/hardware.h"

namespace {

// The sandbox is filled in two steps before anything is timed: main's first callback lays out the
// sysfs tree, and its second, run inside, adds the disks' SMART answers, starts a process named
// qelmd and writes the cache. The benchmarks then list the disks live, from the cache and with
// lsblk, and each reports an error unless it sees exactly kDisks of them. Both callbacks derive
// the disk names from the index by the same rule and must stay in step.
constexpr int kDisks = 72;

std::string SdName(int index)
{
    std::string letters;
    // Letters count like a base 26 without a zero, hence the n - 1: index 25 gives sdz, 26 gives
    // sdaa and 63 gives sdbl.
    for (int n = index + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "sd" + letters;
}

void BM_DiskEnum72Live(benchmark::State &state)
{
    for (auto _ : state) {
        DiskInfoList *list = nullptr;
        if (DiskInfoEnum(nullptr, &list) != kDisks) state.SkipWithError("live enumeration");
        int n = 0;
        // Visits every node, as the baseline reads every line; a separate cursor keeps the head
        // for the free.
        for (DiskInfoList *l = list; l; l = l->next) ++n;
        ZARNDiskInfoListFree(list);
        benchmark::DoNotOptimize(n);
    }
}

void BM_DiskEnum72Cache(benchmark::State &state)
{
    // The filter holds the address of mask, so mask has to live as long as the filter is used.
    int mask = 0xff;
    DiskEnumFilter filter{&mask};
    for (auto _ : state) {
        DiskInfoList *list = nullptr;
        if (DiskEnumCacheRead(&filter, &list) != kDisks) state.SkipWithError("cache read");
        int n = 0;
        for (DiskInfoList *l = list; l; l = l->next) ++n;
        ZARNDiskInfoListFree(list);
        benchmark::DoNotOptimize(n);
    }
}

// lsblk run and its output read, as a caller of the tool would.
void BM_Lsblk(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = popen("lsblk -d -b -n -o NAME,SIZE,MODEL 2>/dev/null", "r");
        // Counts one per fgets call, which equals the number of disks as long as a line fits in
        // buf.
        int lines = 0;
        char buf[512];
        while (f && std::fgets(buf, sizeof buf, f)) ++lines;
        if (!f || pclose(f) != 0 || lines != kDisks) state.SkipWithError("lsblk");
    }
}

BENCHMARK(BM_DiskEnum72Live)->Unit(benchmark::kMicrosecond)->UseRealTime();
// BM_Lsblk is registered twice under different names, because each ratio looks up a baseline by
// its own name.
BENCHMARK(BM_Lsblk)->Name("BM_DiskEnum72Live_Baseline")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DiskEnum72Cache)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Lsblk)->Name("BM_DiskEnum72Cache_Baseline")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return zarn::bench::Main(
        argc, argv,
        [](zarn::test::Appliance &app) {
            app.LayOutSystem();
            app.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nusbportcfg=\"0x0\"\n"
                                                         "internalportcfg=\"0xffffffffffffffff\"\n");
            zarn::test::SysfsTree sysfs(app);
            sysfs.Mount();
            app.MakeDir("/sys/dev");
            app.Sh("mount -t tmpfs -o mode=0755 fixture /sys/dev");
            for (int i = 0; i < kDisks; ++i) {
                // Indexes 0 to 63 become sda to sdbl, and 64 to 71 become sysd1 to sysd8.
                const bool sysd = i >= 64;
                zarn::test::ScsiDisk d;
                d.name = sysd ? "sysd" + std::to_string(i - 63) : SdName(i);
                d.host = i;
                d.ata_port = i + 1;
                d.model = "WDC WD40EFRX-68N32N0";
                // Each disk gets its own number pair, 16 minors apart: index 3 gives 8:48, 63
                // gives 8:1008, 64 gives 65:0 and 71 gives 65:112.
                const std::string dev = std::to_string(sysd ? 65 : 8) + ":" + std::to_string((i % 64) * 16);
                d.block.dev = dev;
                const std::string block = sysfs.AddScsiDisk(d);
                // The link is relative: "../../" climbs from /sys/dev/block to /sys, so the
                // leading "/sys/" is cut from the disk's path.
                sysfs.Link("/sys/dev/block/" + dev, "../../" + block.substr(std::string("/sys/").size()));
            }
            // A copy of sleep under this name gives a long-lived process that is called qelmd.
            app.Sh("cp /bin/sleep /run/qelmd");
        },
        {{"BM_DiskEnum72Cache/real_time", "BM_DiskEnum72Cache_Baseline/real_time", 1.0},
         {"BM_DiskEnum72Live/real_time", "BM_DiskEnum72Live_Baseline/real_time", 3.0}},
        [] {
            // The disks answer SMART as fixture disks; lsblk asks none of them.
            static zarn::test::FixtureDisks disks;
            const zarn::test::Page values =
                zarn::test::SmartValuesPage({{.id = 194, .raw = {38, 0, 20, 0, 50, 0}}});
            for (int i = 0; i < kDisks; ++i) {
                const std::string node = "/dev/" + (i >= 64 ? "sysd" + std::to_string(i - 63) : SdName(i));
                zarn::test::FixtureDisk &d = disks.Add(node);
                d.identify = zarn::test::IdentifyPage({});
                d.smart_values = values;
            }
            // The hardware-event daemon keeps the cache.
            int started[2];
            // Close-on-exec turns the pipe into a signal: a successful execl closes the child's
            // write end, and the parent's read then returns 0.
            if (pipe2(started, O_CLOEXEC) != 0) return;
            if (fork() == 0) {
                execl("/run/qelmd", "qelmd", "100000", static_cast<char *>(nullptr));
                // Ends the child without running the parent's exit handlers; it also closes the
                // pipe, so a failed execl does not leave the parent waiting.
                _exit(127);
            }
            // The parent's own write end must go first, or its read would never see the end of the
            // pipe.
            close(started[1]);
            char c;
            while (read(started[0], &c, 1) > 0) {
            } // closed once the daemon runs under its name
            close(started[0]);
            // Comes last, once the fixture disks are registered and the wait for qelmd is over;
            // BM_DiskEnum72Cache reads what is written here.
            if (DiskEnumCacheWrite(nullptr) != 0) std::fprintf(stderr, "the cache could not be written\n");
        });
}
