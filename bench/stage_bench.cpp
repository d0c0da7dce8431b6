// Staging with extraction of a 300 MB xz system archive onto a data volume
// against "xz -cd archive > target" run alone, on the same volume.
#include <fcntl.h>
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

void BM_StageExtract(benchmark::State &state)
{
    UPDTRun run;
    std::snprintf(run.options.volume, sizeof run.options.volume, "%s", kVolume.c_str());
    std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", kUpd.c_str());
    UPDTPatchInfo info{};
    info.extractsize = kRawBytes / 1024;
    for (auto _ : state) {
        if (UPDTArchiveStage(run, &info, 1) != 0) state.SkipWithError("staging failed");
        state.PauseTiming();
        UPDTVolumeClean(run);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_XzAlone_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StageExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return zarn::bench::Main(
        argc, argv,
        [](zarn::test::Appliance &app) {
            app.LayOutSystem();
            app.AddVolume(kVolume, 2ull << 30);
            app.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        },
        {{"BM_StageExtract/iterations:3/real_time", "BM_XzAlone_Baseline/iterations:3/real_time", 1.1,
          1000.0}}, MakeArchive);
}
