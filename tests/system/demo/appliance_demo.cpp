// The README's main command: builds a simulated appliance, runs the real
// updater in it and shows what an appliance engineer would watch: the
// progress records as they come, the update log and the exit status.
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "system/appliance.h"
#include "system/sample_archive.h"
#include "support/private_mounts.h"

namespace {

using zarn::test::Appliance;

// Plays four scenes with the updater in simulated appliances: the help text, an update, a refused
// downgrade and a failed staging. Each scene starts with Fresh, which replaces the appliance, and
// RunUpdater then waits for the program while a second thread prints its progress. ShowLogs and
// ShowVolume read what the run left in the box, so they have to come before the next Fresh.
constexpr const char kUpdater[] = "/volume1/upd@te/updater";
constexpr const char kBios[] = "/usr/lib/zarn-test/zarnbios_standin.so";

void Banner(const std::string &title) { std::printf("\n==== %s ====\n", title.c_str()); }

// Runs the updater and prints every new progress record while it runs.
int RunUpdater(Appliance &box, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{kUpdater};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string line = "$";
    for (auto &a : argv) line += " " + a;
    std::printf("%s\n", line.c_str());

    // Shared by two threads, hence atomic: this thread sets it once the updater has ended, and the
    // watcher polls it.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        std::string last;
        while (!done) {
            std::string rec = box.ReadFile("/tmp/update.progress");
            // Prints a record only when it differs from the last one seen. Records replaced
            // between two looks, 20 ms apart, are not shown.
            if (!rec.empty() && rec != last) {
                std::printf("  progress: %s\n", rec.c_str());
                last = rec;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The final record may be written after the watcher's last look and before done is set, so
        // the file is read once more.
        std::string rec = box.ReadFile("/tmp/update.progress");
        if (rec != last) std::printf("  progress: %s\n", rec.c_str());
    });
    zarn::test::RunOptions o;
    o.preload = {kBios};
    o.timeout = std::chrono::seconds(300);
    auto r = box.Run(argv, o);
    // Has to be set before the join, or the watcher would loop on and the join would not return.
    done = true;
    watcher.join();
    if (!r.out.empty()) std::printf("%s", r.out.c_str());
    std::printf("  exit status: %d\n", r.status);
    return r.status;
}

void ShowLogs(Appliance &box)
{
    std::printf("  update log (/var/log/zarnupdate.log):\n");
    std::string log = box.UpdateLog();
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        // For a last line without a newline nl is npos, and substr cuts the huge length down to
        // the rest. "ab\ncd" prints "ab", then "cd", and the loop ends.
        std::printf("    %s\n", log.substr(pos, nl - pos).c_str());
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::printf("  syslog:\n");
    for (auto &l : box.Syslog()) std::printf("    %s\n", l.c_str());
}

// A running system of build 7321 with the archive of build `build` in
// "/volume1/upd@te".
Appliance &Fresh(std::unique_ptr<Appliance> &box, int build = 7400)
{
    // Destroys the old appliance before the new one is built; the assignment alone would have both
    // alive for a moment. References from an earlier call end here.
    box.reset();
    box = std::make_unique<Appliance>();
    zarn::test::SampleArchive spec;
    spec.build = build;
    zarn::test::LayOutUpdatableAppliance(*box, spec);
    box->CopyIn(zarn::test::BuiltProgram("platform/zarnbios_standin.so"), kBios);
    box->WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-X4\n");
    box->WriteFile("/proc/sys/kernel/zarn_install_flag", "0\n");
    box->WriteFile("/run/platform/zarnbios/state", "board_type=1\n");
    return *box;
}

void ShowVolume(Appliance &box)
{
    // Skips the first three lines of ls -la: the total, "." and "..".
    auto r = box.Sh("ls -la /volume1 | tail -n +4");
    std::printf("  /volume1 after the run:\n%s", r.out.c_str());
}

} // namespace

int main()
{
    // Comes before the first Appliance is built, so that the boxes are set up inside the private
    // mounts.
    if (!zarn::test::EnterPrivateMounts()) {
        std::perror("the demo needs root (private mount namespace)");
        return 1;
    }
    try {
        std::unique_ptr<Appliance> box;

        Banner("help");
        RunUpdater(Fresh(box), {"-h"});

        Banner("an update from build 7321 to build 7400");
        RunUpdater(Fresh(box), {});
        ShowLogs(*box);
        ShowVolume(*box);

        Banner("a downgrade is refused");
        RunUpdater(Fresh(box, 7300), {});
        ShowLogs(*box);

        Banner("a failed staging rolls the boot device back");
        Fresh(box);
        box->WriteFile("/volume1/upd@te/hda1.tgz", "this is not xz data\n");
        // Run after hda1.tgz was overwritten, so that the manifest is made from the broken file.
        box->Run({"/usr/lib/zarn-test/make_manifest", "/volume1/upd@te", "zImage", "rd.gz", "vender",
                  "grub_cksum.zarn", "updater", "VERSION", "ZarnBootLoader.efi", "bios.ROM", "hda1.tgz"});
        box->Sh("sed -i 's/ vender / vendor /' /volume1/upd@te/checksum.zarn");
        RunUpdater(*box, {"-x"});
        ShowLogs(*box);
        ShowVolume(*box);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
