// Staging with extraction of a 300 MB xz system archive onto a data volume
// against "xz -cd archive > target" run alone, on the same volume; and the
// staging by move (the update directory on the volume) against "mv" and
// "cksum" of the moved file run alone there.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "in_appliance.h"
#include "updater_base.h"
#include "updater_stage.h"

namespace {

const std::string kVolume = "/volume1";
const std::string kUpd = kVolume + "/upd@te";
const std::string kArchive = kUpd + "/hda1.tgz";
constexpr long long kRawBytes = 400ll << 20; // about 300 MB once compressed

// Data of 6 bits per byte, which xz packs to about three quarters.
void MakeArchive()
{
    ::mkdir(kUpd.c_str(), 0755);
    FILE *xz = ::popen(("/usr/bin/xz -0 -T0 -c > '" + kArchive + "'").c_str(), "w");
    if (!xz) std::abort();
    std::mt19937_64 gen(7);
    std::vector<unsigned char> chunk(1 << 20);
    for (long long done = 0; done < kRawBytes; done += static_cast<long long>(chunk.size())) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            std::uint64_t w = gen();
            for (int k = 0; k < 8; ++k, w >>= 8) chunk[i + k] = static_cast<unsigned char>(0x30 + (w & 0x3f));
        }
        std::fwrite(chunk.data(), 1, chunk.size(), xz);
    }
    if (::pclose(xz) != 0) std::abort();
    ::sync();
}

// Runs argv (an absolute path first) with its output on /dev/null: its wait
// status.
int Run(const std::vector<const char *> &argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<const char *> args(argv);
        args.push_back(nullptr);
        ::execv(args[0], const_cast<char *const *>(args.data()));
        ::_exit(127);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

// The archive back in the update directory from where a move put it, and
// every volume's data on its device, so that each round starts alike.
void MovedBack(benchmark::State &state, const std::string &moved)
{
    if (::rename(moved.c_str(), kArchive.c_str()) != 0) state.SkipWithError("the archive did not come back");
    ::sync();
}

void BM_XzAlone_Baseline(benchmark::State &state)
{
    const std::string target = kVolume + "/xz.tar";
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fd, 1);
            ::execl("/usr/bin/xz", "xz", "-cd", kArchive.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (status != 0) state.SkipWithError("xz failed");
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
}

// A run staging from the bench's update directory onto its volume.
UPDTRun StagingRun()
{
    UPDTRun run;
    std::snprintf(run.options.volume, sizeof run.options.volume, "%s", kVolume.c_str());
    std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", kUpd.c_str());
    return run;
}

void BM_StageExtract(benchmark::State &state)
{
    const UPDTRun run = StagingRun();
    UPDTPatchInfo info{};
    info.extractsize = kRawBytes / 1024;
    for (auto _ : state) {
        if (UPDTArchiveStage(run, &info, 1) != 0) state.SkipWithError("staging failed");
        state.PauseTiming();
        UPDTVolumeClean(run);
        state.ResumeTiming();
    }
}

// The move's yardstick: "mv" of the archive onto the volume and "cksum" of
// the moved file, run alone.
void BM_StageMove_Baseline(benchmark::State &state)
{
    const std::string target = kVolume + "/moved.tar.gz";
    for (auto _ : state) {
        if (Run({"/bin/mv", "-f", kArchive.c_str(), target.c_str()}) != 0 ||
            Run({"/usr/bin/cksum", "-o", "3", target.c_str()}) != 0)
            state.SkipWithError("mv or cksum failed");
        state.PauseTiming();
        MovedBack(state, target);
        state.ResumeTiming();
    }
}

void BM_StageMove(benchmark::State &state)
{
    const UPDTRun run = StagingRun();
    UPDTPatchInfo info{};
    // More than the volume holds: the archive is moved.
    info.extractsize = 1ll << 40;
    for (auto _ : state) {
        if (UPDTArchiveStage(run, &info, 0) != 0) state.SkipWithError("staging failed");
        state.PauseTiming();
        MovedBack(state, kVolume + "/ZarnUpgrade.tar.gz");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_XzAlone_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StageExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StageMove_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_StageMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    // Both roads and their yardsticks spend their time in one CPU-bound
    // child (cksum, xz): on one core each, not on whichever core it lands.
    cpu_set_t one;
    CPU_ZERO(&one);
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
        CPU_SET(cpu, &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
    }
    return zarn::bench::Main(
        argc, argv,
        [](zarn::test::Appliance &app) {
            app.LayOutSystem();
            app.AddVolume(kVolume, 2ull << 30);
            app.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        },
        {{"BM_StageExtract/iterations:3/real_time", "BM_XzAlone_Baseline/iterations:3/real_time", 1.1, 1000.0},
         {"BM_StageMove/iterations:5/repeats:3/real_time", "BM_StageMove_Baseline/iterations:5/repeats:3/real_time", 1.1}},
        MakeArchive);
}
