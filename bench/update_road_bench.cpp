// A whole successful update on the demo appliance against the external work
// it consists of done alone: the copies of the boot files (backup, install,
// factory loader and version, migration backup of the archive's files),
// cksum of each manifest entry after the install, xz of the system archive
// and its cksum, the removal of the backup at the end. Neither side waits
// for the boot device to settle: the board stand-in that the road runs with
// answers its settle at once (the firmware here is up to date, so no image
// is staged either). The yardstick also makes its writes durable where the
// road must: each partition or volume is flushed once after its copies, the
// staged file before its manifest line, the manifest line itself, the
// volume after the backup's removal and, at the end, the root file system.
// The difference is the updater's own overhead.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "in_appliance.h"
#include "system/sample_archive.h"
#include "updater_filelist.h"

extern char **environ;

namespace {

const std::string kVolume = "/volume1";
const std::string kUpd = kVolume + "/upd@te";
const std::string kBios = "/usr/lib/zarn-test/zarnbios_standin.so";
const std::string kImages = "/var/tmp/bench-images";
const std::vector<std::string> kDevices = {"/dev/zarnboot1", "/dev/zarnboot2", "/dev/md0"};

// Runs argv (absolute program path) with stdout to out_path when given and
// stderr to /dev/null.
bool Spawn(const std::vector<std::string> &args, const std::string &out_path = "",
           const std::vector<std::string> &env_extra = {})
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store(env_extra);
    for (char **e = environ; *e; ++e) env_store.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Sh(const std::string &script) { return Spawn({"/bin/sh", "-c", script}); }

// Flushes the file system that holds path to its device.
bool SyncFs(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

// A small file written and flushed, as a manifest line is.
bool WriteDurably(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The update directory's files the migration backup takes.
std::vector<std::string> MigrationFiles()
{
    static char names[UPDT_PATCH_NAMES_MAX][UPDT_PATCH_NAME_SIZE];
    int count = 0;
    if (UPDTPatchFileList(kUpd.c_str(), names, sizeof names, &count) != 0) std::abort();
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(kUpd + "/" + names[i]);
    return out;
}

// Puts the boot device and the system partition back to their state before
// the first update, and takes the staged files off the volume.
void Restore(benchmark::State &state)
{
    for (auto &dev : kDevices) {
        const std::string image = kImages + dev.substr(dev.rfind('/'));
        if (!Spawn({"/bin/dd", "if=" + image, "of=" + dev, "bs=1M", "conv=fsync", "status=none"}))
            state.SkipWithError(("restore of " + dev + " failed").c_str());
    }
    Sh("rm -rf " + kVolume + "/ZarnUpgrade.tar " + kVolume + "/ZarnUpgrade.tar.gz " + kVolume +
       "/checksum.zarn " + kVolume + "/.zarn " + kVolume + "/zarnb@ckup /tmp/update.progress");
    Sh("printf 'board_type=1\\n' > /run/platform/zarnbios/state; printf '0\\n' > /proc/sys/kernel/zarn_install_flag");
}

void SaveImages()
{
    ::mkdir(kImages.c_str(), 0700);
    for (auto &dev : kDevices)
        if (!Spawn({"/bin/dd", "if=" + dev, "of=" + kImages + dev.substr(dev.rfind('/')), "bs=1M", "status=none"}))
            std::abort();
}

void BM_WholeUpdate(benchmark::State &state)
{
    for (auto _ : state) {
        if (!Spawn({kUpd + "/updater", "-x"}, "",
                   {"LD_PRELOAD=" + kBios, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"}))
            state.SkipWithError("the update failed");
        state.PauseTiming();
        Restore(state);
        state.ResumeTiming();
    }
}

// The same external work, one tool run after the other: what the road
// cannot do faster than its tools allow.
void BM_WholeUpdate_Baseline(benchmark::State &state)
{
    const std::string mnt = "/tmp/bench-mnt", backup = kVolume + "/bench-backup";
    const std::vector<std::string> boot_files = {"zImage", "rd.gz", "vender", "grub_cksum.zarn", "checksum.zarn"};
    ::mkdir(mnt.c_str(), 0755);
    ::mkdir(backup.c_str(), 0755);
    std::vector<std::string> migration = {"/bin/cp", "-rf"};
    for (auto &f : MigrationFiles()) migration.push_back(f);
    migration.push_back(kUpd + "/checksum.zarn");
    migration.push_back(mnt + "/");
    bool ok = true;
    for (auto _ : state) {
        // Backup and install of the boot files, each flushed.
        ok &= Spawn({"/bin/mount", "/dev/zarnboot2", mnt});
        for (auto &f : {"zImage", "rd.gz", "vendor", "grub_cksum.zarn", "checksum.zarn"})
            ok &= Spawn({"/bin/cp", "-f", mnt + "/" + f, backup});
        ok &= SyncFs(backup);
        for (auto &f : boot_files) ok &= Spawn({"/bin/cp", "-f", kUpd + "/" + f, mnt + "/" + f});
        ok &= SyncFs(mnt);
        ok &= Spawn({"/bin/umount", mnt});
        // The verification: cksum of each manifest entry.
        ok &= Spawn({"/bin/mount", "/dev/zarnboot2", mnt});
        for (auto &f : {"zImage", "rd.gz", "vender", "grub_cksum.zarn"})
            ok &= Spawn({"/usr/bin/cksum", "-o", "3", mnt + "/" + f});
        ok &= Spawn({"/bin/umount", mnt});
        // The factory partition's boot loader, its manifest and the loader
        // version, flushed.
        ok &= Spawn({"/bin/mount", "/dev/zarnboot1", mnt});
        ok &= Spawn({"/bin/cp", "-af", kUpd + "/ZarnBootLoader.efi", mnt + "/EFI/boot/ZarnBootLoader.efi"});
        ok &= Spawn({"/bin/cp", "-af", kUpd + "/checksum.zarn", mnt + "/EFI/boot/checksum.zarn"});
        ok &= SyncFs(mnt);
        ok &= Spawn({"/usr/bin/cksum", "-o", "3", mnt + "/EFI/boot/ZarnBootLoader.efi"});
        ok &= Spawn({"/bin/cp", "-af", kUpd + "/GRUB_VER", mnt + "/GRUB_VER"});
        ok &= SyncFs(mnt);
        ok &= Spawn({"/bin/umount", mnt});
        // The migration backup of the archive's files on the system
        // partition, flushed.
        ok &= Spawn({"/bin/mount", "/dev/md0", mnt});
        ok &= Spawn(migration);
        ok &= SyncFs(mnt);
        ok &= Spawn({"/bin/umount", mnt});
        // The staging: the system archive extracted and flushed before its
        // cksum goes into the manifest, which is flushed too.
        ok &= Spawn({"/usr/bin/xz", "-cd", kUpd + "/hda1.tgz"}, kVolume + "/ZarnUpgrade.tar");
        ok &= SyncFs(kVolume);
        ok &= Spawn({"/usr/bin/cksum", "-o", "3", kVolume + "/ZarnUpgrade.tar"}, kVolume + "/bench-cksum.txt");
        ok &= WriteDurably(kVolume + "/checksum.zarn", "line\n");
        // The end of the run: the backup removed for good, the root file
        // system flushed.
        ok &= Spawn({"/bin/rm", "-rf", backup});
        ok &= SyncFs(kVolume);
        ok &= SyncFs("/");
        state.PauseTiming();
        Sh("rm -f " + kVolume + "/bench-cksum.txt");
        ::mkdir(backup.c_str(), 0755);
        Restore(state);
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("a tool failed");
}

BENCHMARK(BM_WholeUpdate_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    // The road's and the yardstick's repetitions run in random order, so
    // that the load of a shared machine falls on both alike; the ratio is of
    // their medians.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    args.push_back(nullptr);
    return zarn::bench::Main(
        static_cast<int>(args.size()) - 1, args.data(),
        [](zarn::test::Appliance &app) {
            // A release of realistic proportions: an 8 MB kernel, a 24 MB
            // ramdisk and a 128 MB system archive.
            zarn::test::SampleArchive spec;
            spec.kernel_bytes = 8 << 20;
            spec.ramdisk_bytes = 24 << 20;
            spec.system_bytes = 128 << 20;
            app.LayOutSystem();
            app.WriteFile("/etc.defaults/zarninfo.conf",
                          "unique=\"zarn_x86_64_nxm4\"\nos_name=\"NXM\"\nsupportraid=\"yes\"\n");
            app.AddBlockDevice("/dev/md0", 256ull << 20, "ext4");
            app.AddBootDevice(32ull << 20, 96ull << 20);
            app.AddVolume(kVolume, 1ull << 30);
            zarn::test::MakeSampleArchive(app, spec);
            app.CopyIn(zarn::test::BuiltProgram("platform/zarnbios_standin.so"), kBios);
            app.WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-X4\n");
            app.WriteFile("/proc/sys/kernel/zarn_install_flag", "0\n");
            app.WriteFile("/run/platform/zarnbios/state", "board_type=1\n");
        },
        {{"BM_WholeUpdate/iterations:3/repeats:5/real_time", "BM_WholeUpdate_Baseline/iterations:3/repeats:5/real_time", 1.05}},
        SaveImages);
}
