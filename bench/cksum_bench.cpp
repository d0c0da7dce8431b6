// ZARNCksumCheckDir against running the appliance's cksum once per file
// (the _Baseline yardsticks), over a boot-partition-like directory and over
// one 1 GiB file. The work is mostly in cksum's child process, so the real
// times are compared (the ratios printed at the end); bench/run.sh's CPU
// ratios see only this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "in_appliance.h"
#include "zarn/hardware.h"

namespace {

// Prepare writes two directories of pseudo-random files, each with a checksum.zarn manifest, and
// the benchmarks then only read them. zarn::bench::Main runs it inside the sandbox before the
// measurements, so no file creation is timed. In each pair one benchmark checks the directory with
// a single call, the other starts the tool for each name in turn. Both must cover the same files,
// or the printed ratio compares unequal work.
const char *kBoot = "/tmp/boot";
const char *kBig = "/tmp/big";
const std::vector<std::string> kBootFiles{"zImage", "rd.gz", "grub.cfg", "VERSION", "zarn_boot.cfg"};

void WriteRandom(const std::string &path, size_t bytes)
{
    // Seeding with the size gives the same bytes on each run; two files of equal size would also
    // have equal contents.
    std::mt19937_64 gen(bytes);
    std::vector<std::uint64_t> chunk(1 << 17);
    FILE *f = std::fopen(path.c_str(), "w");
    for (size_t done = 0; done < bytes;) {
        for (auto &w : chunk) w = gen();
        // Cuts the last write to what is left: a chunk is 1 MiB, so 3000 bytes take one short
        // write and 8 MiB take eight full ones.
        size_t n = std::min(bytes - done, chunk.size() * sizeof chunk[0]);
        std::fwrite(chunk.data(), 1, n, f);
        done += n;
    }
    std::fclose(f);
}

void WriteManifest(const std::string &dir, const std::vector<std::string> &names)
{
    std::string manifest;
    for (const auto &n : names) {
        char line[1024];
        // The line is appended as it comes, with no separator added here.
        if (ZARNCksumLineMake(dir.c_str(), n.c_str(), line, sizeof line) != 0) std::abort();
        manifest += line;
    }
    FILE *f = std::fopen((dir + "/checksum.zarn").c_str(), "w");
    std::fputs(manifest.c_str(), f);
    std::fclose(f);
}

void Prepare()
{
    ::mkdir(kBoot, 0755);
    WriteRandom(std::string(kBoot) + "/zImage", 8u << 20);
    WriteRandom(std::string(kBoot) + "/rd.gz", 64u << 20);
    WriteRandom(std::string(kBoot) + "/grub.cfg", 3000);
    WriteRandom(std::string(kBoot) + "/VERSION", 200);
    WriteRandom(std::string(kBoot) + "/zarn_boot.cfg", 900);
    // Only after the last of the directory's files is written, since the manifest describes their
    // final contents.
    WriteManifest(kBoot, kBootFiles);
    ::mkdir(kBig, 0755);
    WriteRandom(std::string(kBig) + "/hda1.tgz", 1ull << 30);
    WriteManifest(kBig, {"hda1.tgz"});
}

void RunTool(const std::string &dir, const std::vector<std::string> &names)
{
    for (const auto &n : names) {
        const std::string path = dir + "/" + n;
        FILE *p = ZARNLIBCPopen("/usr/bin/cksum", "r", "-o", "3", path.c_str(), static_cast<char *>(nullptr));
        // The output is read to its end before the close, so the child never writes into a pipe
        // nobody reads.
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) benchmark::DoNotOptimize(buf[0]);
        if (ZARNLIBCPclose(p) != 0) std::abort();
    }
}

void BM_CheckDirBoot(benchmark::State &state)
{
    for (auto _ : state)
        if (ZARNCksumCheckDir(kBoot) != 0) state.SkipWithError("boot directory does not check");
}
void BM_CheckDirBoot_Baseline(benchmark::State &state)
{
    for (auto _ : state) RunTool(kBoot, kBootFiles);
}
void BM_CheckDirOneGiB(benchmark::State &state)
{
    for (auto _ : state)
        if (ZARNCksumCheckDir(kBig) != 0) state.SkipWithError("1 GiB file does not check");
}
void BM_CheckDirOneGiB_Baseline(benchmark::State &state)
{
    for (auto _ : state) RunTool(kBig, {"hda1.tgz"});
}

BENCHMARK(BM_CheckDirBoot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckDirBoot_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
// Iterations(3) adds "/iterations:3" to the reported name; the ratio table in main must spell it
// the same way or the pair is skipped.
BENCHMARK(BM_CheckDirOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CheckDirOneGiB_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return zarn::bench::Main(
        argc, argv,
        [](zarn::test::Appliance &app) {
            app.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        },
        {{"BM_CheckDirBoot/real_time", "BM_CheckDirBoot_Baseline/real_time", 1.2},
         {"BM_CheckDirOneGiB/iterations:3/real_time", "BM_CheckDirOneGiB_Baseline/iterations:3/real_time", 1.2}}, Prepare);
}
