// Running a program and reading a file system's record, against the plain
// system calls. A benchmark named X_Baseline is the yardstick of X.
//   Execl of /bin/true            target within 1.3x of posix_spawn + waitpid
//   ZARNFSInfoGet, 2,000 mounts   target within 2x of one getmntent pass
// The mounts are made in a private mount namespace of this process.
#include <mntent.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/private_mounts.h"
#include "zarn/core.h"

extern char **environ;

namespace {

std::string g_lastMount; // the last of the 2,000 mounts: a whole-table walk

void BM_Execl(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(ZARNLIBCExecl("/bin/true", 0, static_cast<char *>(nullptr)));
}

void BM_Execl_Baseline(benchmark::State &state)
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int st = 0;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0) waitpid(pid, &st, 0);
        benchmark::DoNotOptimize(st);
    }
}

void BM_FSInfoGet(benchmark::State &state)
{
    for (auto _ : state) {
        FS_INFO *info = nullptr;
        int rc = ZARNFSInfoGet(g_lastMount.c_str(), &info);
        if (rc != 1) state.SkipWithError("no record");
        ZARNFSInfoFree(info);
    }
}

void BM_FSInfoGet_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = setmntent("/proc/mounts", "r");
        mntent ent{};
        char line[4096];
        int n = 0;
        while (getmntent_r(f, &ent, line, sizeof line)) ++n;
        endmntent(f);
        benchmark::DoNotOptimize(n);
    }
}

// 2,000 small tmpfs mounts under a private tmpfs, invisible to the host.
bool MakeMounts(int count)
{
    if (!zarn::test::EnterPrivateMounts({.tmp = false, .run = false, .keep = {}})) return false;
    const std::string base = "/tmp/zarn-bench-mounts";
    mkdir(base.c_str(), 0755);
    if (mount("zarnbench", base.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    for (int i = 0; i < count; ++i) {
        std::string dir = base + "/m" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        if (mount("zarnbench", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
        g_lastMount = dir;
    }
    return true;
}

} // namespace

BENCHMARK(BM_Execl)->UseRealTime();
BENCHMARK(BM_Execl_Baseline)->UseRealTime();
BENCHMARK(BM_FSInfoGet);
BENCHMARK(BM_FSInfoGet_Baseline);

int main(int argc, char **argv)
{
    if (!MakeMounts(2000)) {
        std::fprintf(stderr, "proc_fs_bench: cannot make the private mounts (root needed)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
