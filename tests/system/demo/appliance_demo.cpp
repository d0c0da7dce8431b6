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

namespace {

using zarn::test::Appliance;

constexpr const char kUpdater[] = "/volume1/upd@te/updater";

void Banner(const std::string &title) { std::printf("\n==== %s ====\n", title.c_str()); }

// Runs the updater and prints every new progress record while it runs.
int RunUpdater(Appliance &box, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{kUpdater};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string line = "$";
    for (auto &a : argv) line += " " + a;
    std::printf("%s\n", line.c_str());

    std::atomic<bool> done{false};
    std::thread watcher([&] {
        std::string last;
        while (!done) {
            std::string rec = box.ReadFile("/tmp/update.progress");
            if (!rec.empty() && rec != last) {
                std::printf("  progress: %s\n", rec.c_str());
                last = rec;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string rec = box.ReadFile("/tmp/update.progress");
        if (rec != last) std::printf("  progress: %s\n", rec.c_str());
    });
    auto r = box.Run(argv);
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
        std::printf("    %s\n", log.substr(pos, nl - pos).c_str());
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::printf("  syslog:\n");
    for (auto &l : box.Syslog()) std::printf("    %s\n", l.c_str());
}

Appliance &Fresh(std::unique_ptr<Appliance> &box)
{
    box.reset();
    box = std::make_unique<Appliance>();
    box->LayOutSystem();
    box->AddBootDevice();
    box->AddVolume("/volume1", 256ull << 20);
    box->CopyIn(zarn::test::BuiltProgram("updater/updater"), kUpdater);
    return *box;
}

} // namespace

int main()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::perror("the demo needs root (private mount namespace)");
        return 1;
    }
    try {
        std::unique_ptr<Appliance> box;

        Banner("help");
        RunUpdater(Fresh(box), {"-h"});

        Banner("a bad option is refused");
        RunUpdater(Fresh(box), {"-q"});
        ShowLogs(*box);

        Banner("an update");
        RunUpdater(Fresh(box), {});
        ShowLogs(*box);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
