// The transmitter's upload of a 1 GiB debug file to a local HTTP server,
// against `curl -F` sending the same form to the same server (the _Baseline
// yardstick), measured in the same run inside the appliance sandbox. Each
// upload runs in a child of its own; its peak memory (maxrss) is reported
// and must stay under 32 MiB. Target: at least 0.9x curl's throughput,
// that is at most 1.11x its real time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "in_appliance.h"
#include "support/canned_http_server.h"
#include "transmitter.h"

namespace {

constexpr const char kFile[] = "/tmp/debug.dat";
constexpr std::size_t kBytes = 1ull << 30;
constexpr long kPeakLimitKiB = 32 * 1024;
constexpr const char kUrlFile[] = "/tmp/upload_url";

std::string Url()
{
    std::ifstream in(kUrlFile);
    std::string url;
    in >> url;
    return url;
}

void Prepare()
{
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + (i >> 9));
    std::FILE *f = std::fopen(kFile, "w");
    for (std::size_t done = 0; done < kBytes; done += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
}

// Runs fn in a child and returns its peak resident size in KiB, or -1 when
// it did not end with status 0.
template <typename F> long InMeasuredChild(F fn)
{
    pid_t pid = fork();
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ru.ru_maxrss;
}

void Report(benchmark::State &state, long peak_kib)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

void BM_UploadOneGiB(benchmark::State &state)
{
    long peak = 0;
    for (auto _ : state) {
        long kib = InMeasuredChild([] {
            int fd = open(kFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            ZarnOrbisense::Transmitter::DebugFileTransmitter t("bench-token");
            Json::Value apps(Json::arrayValue);
            apps.append("app");
            return fd >= 0 && t.UploadFile(kFile, fd, apps);
        });
        if (kib < 0) state.SkipWithError("upload failed");
        peak = std::max(peak, kib);
    }
    Report(state, peak);
    if (peak >= kPeakLimitKiB) state.SkipWithError("peak memory at or over 32 MiB");
}

void BM_UploadOneGiB_Baseline(benchmark::State &state)
{
    const std::string url = Url() + "/orbisense/ps_files";
    long peak = 0;
    for (auto _ : state) {
        long kib = InMeasuredChild([&] {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", "-H", "AUTH-TOKEN: bench-token", "-F",
                  "debug_file=@/tmp/debug.dat", "-F", "serial_number=SN123", "-F", "debug_data_apps[0]=app",
                  url.c_str(), static_cast<char *>(nullptr));
            return false;
        });
        if (kib < 0) state.SkipWithError("curl failed");
        peak = std::max(peak, kib);
    }
    Report(state, peak);
}

BENCHMARK(BM_UploadOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadOneGiB_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The server runs outside, in this program's first process.
    std::unique_ptr<zarn::test::CannedHttpServer> server;
    return zarn::bench::Main(
        argc, argv,
        [&](zarn::test::Appliance &app) {
            server = std::make_unique<zarn::test::CannedHttpServer>(
                std::vector<zarn::test::CannedReply>{{R"({"success":true})"}}, false);
            app.MakeDir("/usr/zarn/etc");
            app.WriteFile("/proc/sys/kernel/zarn_serial", "SN123\n");
            Json::Value conf;
            conf["debug_dat_file_transmitter"]["css_server"]["url"] = server->Url();
            app.WriteFile("/usr/zarn/etc/zarnvexserver.conf", Json::writeString(Json::StreamWriterBuilder(), conf));
            app.WriteFile(kUrlFile, server->Url());
        },
        {{"BM_UploadOneGiB/iterations:3/real_time", "BM_UploadOneGiB_Baseline/iterations:3/real_time", 1.0 / 0.9}},
        Prepare);
}
