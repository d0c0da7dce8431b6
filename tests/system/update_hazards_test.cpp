// The real updater as a power cut, a crash, a second updater and an attacker
// meet it, each caused for real in the sandbox: the exit status, the last
// progress record, the log line that shows the cause was met, and the state
// the boot device and the volume are left in.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "support/tempdir.h"
#include "support/version_file.h"
#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/power_cut.h"
#include "system/sample_archive.h"
#include "system/syscall_trace.h"
#include "system/update_road_fixture.h"
#include "zarn/board.h"
#include "zarn/boot.h"

namespace {

using zarn::test::AfterCut;
using zarn::test::Appliance;
using zarn::test::Must;
using zarn::test::RunResult;
using zarn::test::UpdateRoad;
using zarn::test::VersionFile;
using zarn::test::WaitUntil;

constexpr auto kEventWait = std::chrono::seconds(120);

// How the run ends on the boot device and the volume.
enum class End {
    kOld,        // the boot partition as before the run
    kRestored,   // the same but for the new "vender" beside "vendor": the restore goes by the partition's names
    kNew,        // the new boot files and a staged archive that verifies
    kNewOnCut,   // the same, read from the devices as a power cut right after the exit leaves them
};

class Hazard;

struct HazardCase {
    std::string name;
    std::function<void(Hazard &)> cause;   // plants or arranges before the run
    std::function<RunResult(Hazard &)> run; // the run(s); the plain update when empty
    std::string logged;                    // syslog text that shows the cause was met
    int status;
    std::string record;
    End end;
    std::function<void(Hazard &)> also; // further checks of what the cause aimed at
};

class Hazard : public UpdateRoad, public ::testing::WithParamInterface<HazardCase> {
public:
    using UpdateRoad::box;
    using UpdateRoad::boot_before;
    using UpdateRoad::RestoreTool;
    using UpdateRoad::StopToolAt;
    // The updater started as the fixture starts it, without the watcher, so
    // that two can run at once.
    RunResult Start(std::vector<std::string> args = {}) const
    {
        args.insert(args.begin(), zarn::test::kUpdater);
        return box.Run(args, zarn::test::UpdaterRunOptions());
    }

    void StopRmAt(const std::string &what) const { StopToolAt("/bin/rm", what); }
    // Starts an update, kills every process once reached() holds (after
    // at_stop, when given, has run), and restarts the machine: nothing stays
    // mounted, the writes stay.
    void KillOnce(const std::function<bool()> &reached, const std::function<void()> &at_stop = nullptr) const
    {
        auto first = std::async(std::launch::async, [&] { return Start({"-x"}); });
        const bool stopped = WaitUntil(reached, kEventWait);
        EXPECT_TRUE(stopped) << "kill point not reached";
        if (stopped && at_stop) at_stop();
        box.KillAll();
        EXPECT_EQ(first.get().status, 128 + 9);
        box.Sh("umount /tmp/bootmnt; umount /tmpRoot; rm -rf /tmp/updater.* /tmp/at-kill-point; true");
    }
    void RestoreRm() const { Must(box.Sh("/bin/rm.real -f /bin/rm && mv /bin/rm.real /bin/rm"), "restore rm"); }

    std::string Md5(const std::string &script) const { return box.Sh(script + " | cut -c1-32").out.substr(0, 32); }

    std::string old_kernel, new_kernel;
    std::unique_ptr<zarn::test::DeviceSnapshot> cut;
    int replanter = 0; // pid of a user's planting loop
};

// A system archive that the decompressor refuses, listed correctly in the
// manifest: the staging fails late, after the boot files are installed.
void LateFailingArchive(Appliance &box)
{
    box.WriteFile("/volume1/upd@te/hda1.tgz", "this is not xz data\n");
    zarn::test::WriteArchiveManifest(box, "/volume1/upd@te",
                                     {"zImage", "rd.gz", "vender", "grub_cksum.zarn", "updater", "VERSION",
                                      "ZarnBootLoader.efi", "bios.ROM", "hda1.tgz"});
}

// Kills the run once the new boot files are in (a record reached on the
// road, or a line logged), then retries as the restarted machine would,
// with an archive whose staging fails late.
RunResult KillOnceInstalledThenRetry(Hazard &h, const std::string &record, const std::string &logged)
{
    const auto &road = zarn::test::kFullRoad;
    const auto target = std::find(road.begin(), road.end(), record);
    auto reached = [&] {
        if (!logged.empty()) return h.box.SyslogHas(logged);
        std::string rec = h.box.Progress();
        rec = rec.substr(0, rec.find(' '));
        if (!rec.empty() && rec.back() == ':') rec.pop_back();
        const auto at = std::find(road.begin(), road.end(), rec);
        return at != road.end() && at >= target;
    };
    h.KillOnce(reached);
    LateFailingArchive(h.box);
    return h.Start({"-x"});
}

// The rollback leaves no backup and no staged archive (the staged manifest
// stays, as the volume's clean-up leaves it).
void NothingLeftOnTheVolume(Hazard &h)
{
    for (const char *name : {"/volume1/zarnb@ckup", "/volume1/ZarnUpgrade.tar"})
        EXPECT_FALSE(h.box.Exists(name)) << name;
}

// The files of the boot partition as the run that holds it mounted at the
// boot mount point sees them, in the form of PartitionListing.
std::string MountedListing(const Hazard &h)
{
    return h.box.Sh("cd /tmp/bootmnt && find . -type f | sort | xargs -r md5sum").out;
}

// Where a run is stopped in the installation of the boot files, by the tool
// it runs there.
enum class Stop {
    kBeforeTheCopy, // the vendor file's manifest line is being selected
    kEveryFileIn,   // the status dump before the sync of the installed files
};

// The run stopped at `stop` holds what the row needs it to hold: the old
// boot partition untouched, or every new boot file in.
void ExpectPartitionAt(const Hazard &h, Stop stop)
{
    if (stop == Stop::kBeforeTheCopy) {
        EXPECT_EQ(MountedListing(h), h.boot_before) << "the boot partition changed before the stop";
        return;
    }
    const RunResult r = h.box.Sh("cd /volume1/upd@te && md5sum zImage rd.gz vender grub_cksum.zarn | "
                                 "(cd /tmp/bootmnt && md5sum -c --quiet)");
    EXPECT_EQ(r.status, 0) << "not every new boot file is in at the stop:\n" << r.out << r.err;
}

// The boot partition half installed: the new kernel, the old rest.
void ExpectHalfInstalled(const Hazard &h)
{
    std::string expected = h.boot_before;
    const std::string kernel_line = h.old_kernel + "  ./zImage\n";
    if (const auto at = expected.find(kernel_line); at != std::string::npos)
        expected.replace(at, h.old_kernel.size(), h.new_kernel);
    EXPECT_NE(h.old_kernel, h.new_kernel);
    EXPECT_EQ(MountedListing(h), expected) << "not half installed";
}

// Stops the run at `stop` with sig and retries at once in the same
// appliance: the dead run's mount, its install count and its backup are
// left.
RunResult StopThenRetry(Hazard &h, Stop stop, int sig)
{
    if (stop == Stop::kBeforeTheCopy)
        h.StopToolAt("/bin/grep", "vendor");
    else
        h.StopToolAt(ZARN_SYS_STATUS_DUMP_TOOL, "DState");
    auto first = std::async(std::launch::async, [&] { return h.Start({"-x"}); });
    EXPECT_TRUE(WaitUntil([&] { return h.box.Exists("/tmp/at-kill-point"); }, kEventWait)) << "stop point not reached";
    int tool = 0, updater = 0;
    std::istringstream(h.box.ReadFile("/tmp/at-kill-point")) >> tool >> updater;
    ExpectPartitionAt(h, stop);
    EXPECT_GT(updater, 1);
    if (updater > 1) Must(h.box.Sh("kill -" + std::to_string(sig) + " " + std::to_string(updater)), "signal");
    EXPECT_EQ(first.get().status, 128 + sig);
    if (tool > 1) h.box.Sh("kill -9 " + std::to_string(tool));
    h.RestoreTool(stop == Stop::kBeforeTheCopy ? "/bin/grep" : ZARN_SYS_STATUS_DUMP_TOOL);
    EXPECT_EQ(zarn::test::MountedAt(h.box, "/tmp/bootmnt"), "/dev/zarnboot2\n") << "the dead run's mount";
    EXPECT_EQ(h.box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "1");
    // The dead run's work directory is no concern of the retry.
    h.box.Sh("rm -rf /tmp/updater.* /tmp/at-kill-point");
    return h.Start({"-x"});
}

// A holder of the boot partition killed half-way through the boot files:
// mounted through the library (its lock taken, the install count raised),
// the new kernel copied over the old one, then SIGKILL. Whatever the
// library keeps for a holder is left as a dead one leaves it.
void HalfInstalledByADeadHolder(Hazard &h)
{
    zarn::test::InAppliance(h.box, [] {
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(said[0]);
            std::error_code ec;
            const bool in = ZARNBootPartitionMount() == 0 &&
                            std::filesystem::copy_file("/volume1/upd@te/zImage", "/tmp/bootmnt/zImage",
                                                       std::filesystem::copy_options::overwrite_existing, ec);
            (void)!::write(said[1], in ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(said[1]);
        char c = 0;
        EXPECT_EQ(::read(said[0], &c, 1), 1);
        ::close(said[0]);
        ::kill(holder, SIGKILL);
        int st = 0;
        while (::waitpid(holder, &st, 0) < 0 && errno == EINTR) {
        }
        EXPECT_EQ(c, 'y') << "the holder did not mount and copy";
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    });
    ExpectHalfInstalled(h);
    EXPECT_EQ(zarn::test::MountedAt(h.box, "/tmp/bootmnt"), "/dev/zarnboot2\n") << "the dead holder's mount";
    EXPECT_EQ(h.box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "1") << "count not raised";
}

// The boot-device lock is free, not doubled, and no backup is left.
void LockFreeNoBackupLeft(Hazard &h)
{
    EXPECT_FALSE(h.box.Exists("/volume1/zarnb@ckup"));
    zarn::test::InAppliance(h.box, [] { EXPECT_EQ(zarn::test::BootLockValue(), 1); });
}

// The retry took the dead run's mount away, kept its backup of the old
// files until the end and left the boot-device lock free.
void DeadRunsMountCleared(Hazard &h)
{
    EXPECT_TRUE(h.box.SyslogHas("keep the backup /volume1/zarnb@ckup of an interrupted update"));
    LockFreeNoBackupLeft(h);
}

// A user re-plants a link "/tmp/bootmnt" -> "/" in a loop (and removes it
// now and then) while the run goes on; the loop ends by itself at its time
// limit or once asked.
void ReplantLoop(Hazard &h)
{
    h.box.WriteFile("/run/replant.py",
                    "import os, time\n"
                    "end = time.monotonic() + 300\n"
                    "i = 0\n"
                    "while time.monotonic() < end and not os.path.exists('/run/replant-stop'):\n"
                    "    try:\n"
                    "        os.symlink('/', '/tmp/bootmnt')\n"
                    "    except OSError:\n"
                    "        pass\n"
                    "    i += 1\n"
                    "    if i % 64 == 0:\n"
                    "        try:\n"
                    "            os.unlink('/tmp/bootmnt')\n"
                    "        except OSError:\n"
                    "            pass\n");
    const RunResult r = h.box.Sh("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 /run/replant.py "
                                 "</dev/null >/dev/null 2>&1 & echo $!");
    h.replanter = std::atoi(r.out.c_str());
    ASSERT_GT(h.replanter, 1);
    ASSERT_TRUE(WaitUntil([&] { return h.box.Sh("test -L /tmp/bootmnt").status == 0; }, kEventWait))
        << "no link planted";
}

RunResult StartThenStopReplanting(Hazard &h)
{
    const RunResult r = h.Start();
    h.box.WriteFile("/run/replant-stop", "");
    const std::string alive = "kill -0 " + std::to_string(h.replanter) + " 2>/dev/null";
    EXPECT_TRUE(WaitUntil([&] { return h.box.Sh(alive).status != 0; }, kEventWait)) << "the loop did not end";
    return r;
}

// Nothing went through the link: the mount point is root's own directory
// and no boot file landed anywhere outside it.
void NothingOutsideTheMountPoint(Hazard &h)
{
    EXPECT_EQ(h.box.Sh("stat -c '%u %F' /tmp/bootmnt").out, "0 directory\n");
    for (const char *name : {"zImage", "rd.gz", "vender", "grub_cksum.zarn", "checksum.zarn", "ZarnBootLoader.efi",
                             "bios.ROM"})
        EXPECT_FALSE(h.box.Exists(std::string("/") + name)) << name << " written through the link";
    EXPECT_EQ(h.box.Sh("grep -c zarnboot /proc/self/mountinfo").out, "0\n") << "a partition left mounted";
}

void Fifo(Hazard &h, const std::string &path) { Must(h.box.Sh("rm -f '" + path + "'; mkfifo '" + path + "'"), "mkfifo"); }

// Opens a gate and closes it at once, without waiting for a reader: ENXIO
// (its status) when nobody waits there.
int OpenGate(Hazard &h, const char *gate)
{
    h.box.WriteFile("/run/open_gate.py",
                    "import os, sys\n"
                    "try:\n"
                    "    os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))\n"
                    "except OSError as e:\n"
                    "    sys.exit(e.errno)\n");
    return h.box.Sh(std::string("/usr/bin/python3 /run/open_gate.py ") + gate).status;
}

// A root-only file that a planted link points at.
void Secret(Hazard &h) { h.box.WriteFile("/etc/secret", "root only\n", 0600); }

void SecretKept(Hazard &h)
{
    if (!h.box.Exists("/etc/secret")) return;
    EXPECT_EQ(h.box.ReadFile("/etc/secret"), "root only\n");
    EXPECT_EQ(h.box.Sh("grep -rl 'root only' /tmp /tmp/bootmnt 2>/dev/null; true").out, "") << "copied";
}

// Planted as uid 65534 (a path in "$p" is changed to that owner).
void Planted(Hazard &h, const std::string &script)
{
    Must(h.box.Sh(script + " && for p in /tmp/update.message /tmp/update.progress /run/zarnupdate.lock; do "
                           "[ -e $p ] || [ -L $p ] && chown -h 65534:65534 $p; done; true"),
         "plant");
}

// A file of root's that every user may read and write, hard-linked by a
// user (uid 65534) at each of names: a link needs no more.
void LinkARootFileAt(Hazard &h, const std::string &names)
{
    Must(h.box.Sh("echo shared > /tmp/shared && chmod 0666 /tmp/shared && for p in " + names +
                  "; do setpriv --reuid=65534 --regid=65534 --clear-groups ln /tmp/shared $p || exit 1; done"),
         "link");
}

// At each name, a root file every user may write that a user linked there,
// its first name then removed by root (a daemon's lock file at its end): one
// link, and still the user's to write.
void RootFileOthersMayWriteAt(Hazard &h, const std::string &names)
{
    Must(h.box.Sh("for p in " + names +
                  "; do echo shared > /tmp/shared && chmod 0666 /tmp/shared && "
                  "setpriv --reuid=65534 --regid=65534 --clear-groups ln /tmp/shared $p && rm /tmp/shared || exit 1; "
                  "done"),
         "link");
}

// Nothing was written into the linked file, and each name the run took went
// from it: its one link is left.
void SharedFileKept(Hazard &h)
{
    EXPECT_EQ(h.box.ReadFile("/tmp/shared"), "shared\n") << "written through the link";
    EXPECT_EQ(h.box.Sh("stat -c '%h %a %u' /tmp/shared").out, "1 666 0\n");
}

// The status files end as root's regular files, the message as the refusal
// writes it, and no secret in them.
void FreshStatusFiles(Hazard &h)
{
    SecretKept(h);
    for (const char *f : {"/tmp/update.message", "/tmp/update.progress"})
        EXPECT_EQ(h.box.Sh(std::string("stat -c '%u %F' ") + f).out, "0 regular file\n") << f;
    EXPECT_NE(h.box.ReadFile("/tmp/update.message").find("extramsg=\"Please upgrade"), std::string::npos)
        << h.box.ReadFile("/tmp/update.message");
}

// The running system is too old: the analysis refuses with a message for
// the user in "/tmp/update.message".
void TooOldSystem(Hazard &h)
{
    h.box.WriteFile("/etc.defaults/VERSION", VersionFile::OfSystem(7300).Text());
}

// The restore of the ramdisk from the backup, by a cp that copies as the
// tool does (the target opened and truncated, then written) but in two
// halves, held between them until someone opens and closes the gate FIFO.
// It tells its pid and the updater's in /run/slow-cp once the first half is
// written. Any other copy is the real tool's.
constexpr char kSlowCpGate[] = "/run/slow-cp-gate";

void SlowRestoringCp(Hazard &h)
{
    h.box.WriteFile("/run/slow_cp.py",
                    "import os, sys\n"
                    "src, dst = sys.argv[1], sys.argv[2]\n"
                    "data = open(src, 'rb').read()\n"
                    "half = len(data) // 2\n"
                    "fd = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
                    "def put(b):\n"
                    "    while b:\n"
                    "        b = b[os.write(fd, b):]\n"
                    "put(data[:half])\n"
                    "with open('/run/.slow-cp', 'w') as f:\n"
                    "    f.write('%d %d\\n' % (os.getpid(), os.getppid()))\n"
                    "os.rename('/run/.slow-cp', '/run/slow-cp')\n"
                    "with open('/run/slow-cp-gate') as g:\n"
                    "    g.read()\n"
                    "put(data[half:])\n"
                    "os.close(fd)\n");
    Fifo(h, kSlowCpGate);
    Must(h.box.Sh("cp -p /bin/cp /bin/cp.real"), "keep cp");
    h.box.WriteFile("/bin/cp",
                    "#!/bin/sh\n"
                    "if [ \"$1\" = -f ] && [ \"$3\" = /tmp/bootmnt/rd.gz ] && [ \"${2%/zarnb@ckup/rd.gz}\" != \"$2\" ]; then\n"
                    "  exec /usr/bin/python3 /run/slow_cp.py \"$2\" \"$3\"\n"
                    "fi\n"
                    "exec /bin/cp.real \"$@\"\n",
                    0755);
}

// The processes of the appliance that are neither its init nor the caller's
// (pid, state, process group), but for those already ended: what a run that
// was killed left running.
std::string LeftRunning(const Hazard &h)
{
    return h.box
        .Sh("me=$$; for f in /proc/[0-9]*/stat; do cat \"$f\" 2>/dev/null && echo; done | "
            "awk -v me=\"$me\" 'NF { pid = $1; sub(/.*\\) /, \"\"); "
            "if (pid != 1 && $3 != me && $1 != \"Z\") print pid, $1, $3 }'")
        .out;
}

// A run rolling back is killed by its pid alone (as the OOM killer or a kill
// of one pid does) while its cp is half-way through the restore of the
// ramdisk, and retried at once with an archive that installs.
RunResult KillWhileRestoringThenRetry(Hazard &h)
{
    Must(h.box.Sh("mkdir -p /run/good && cp /volume1/upd@te/hda1.tgz /volume1/upd@te/checksum.zarn /run/good/"),
         "keep the archive");
    LateFailingArchive(h.box);
    SlowRestoringCp(h);
    auto first = std::async(std::launch::async, [&] { return h.Start({"-x"}); });
    EXPECT_TRUE(WaitUntil([&] { return h.box.Exists("/run/slow-cp"); }, kEventWait)) << "restore not reached";
    int cp = 0, updater = 0;
    std::istringstream(h.box.ReadFile("/run/slow-cp")) >> cp >> updater;
    EXPECT_TRUE(WaitUntil([&] { return h.box.SyslogHas("Restoring [rd.gz]"); }, kEventWait));
    EXPECT_GT(updater, 1);
    if (updater > 1) Must(h.box.Sh("kill -9 " + std::to_string(updater)), "kill the updater");
    EXPECT_EQ(first.get().status, 128 + 9);
    // Its children went with it: nothing of the dead run writes on.
    std::string left;
    EXPECT_TRUE(WaitUntil([&] { return (left = LeftRunning(h)).empty(); }, kEventWait))
        << "left running by the dead run (its cp was " << cp << "):\n" << left;

    h.RestoreTool("/bin/cp");
    Must(h.box.Sh("cp /run/good/hda1.tgz /run/good/checksum.zarn /volume1/upd@te/"), "the archive back");
    // The dead run's work directory is no concern of the retry.
    h.box.Sh("rm -rf /tmp/updater.*");
    const RunResult r = h.Start({"-x"});

    // Whoever still waits at the gate writes the rest of the old ramdisk now,
    // before the boot partition is looked at.
    const int gate = OpenGate(h, kSlowCpGate);
    EXPECT_EQ(gate, ENXIO) << "someone still waits to write the old ramdisk";
    if (gate == 0 && cp > 1) {
        const std::string alive = "kill -0 " + std::to_string(cp) + " 2>/dev/null";
        EXPECT_TRUE(WaitUntil([&] { return h.box.Sh(alive).status != 0; }, kEventWait));
    }
    return r;
}

// The first of two updaters stages on a volume where the extracted archive
// cannot be written: it fails late and rolls back.
void FirstFailsLateOnVolume2(Hazard &h)
{
    h.box.AddVolume("/volume2", 64ull << 20);
    // An immutable file the staging can neither remove nor replace.
    h.box.WriteFile("/volume2/ZarnUpgrade.tar", "");
    Must(h.box.Sh("chattr +i /volume2/ZarnUpgrade.tar"), "immutable");
}

// The second updater, started while the first runs (after the shell lines
// meanwhile, when given), waits for it: its own run.
RunResult SecondWhileTheFirstRuns(Hazard &h, const char *meanwhile)
{
    auto first = std::async(std::launch::async, [&] { return h.Start({"-x", "-v", "/volume2"}); });
    EXPECT_TRUE(WaitUntil([&] { return h.box.SyslogHas("==== Start flash update ===="); }, kEventWait));
    if (meanwhile) Must(h.box.Sh(meanwhile), meanwhile);
    auto second = std::async(std::launch::async, [&] { return h.Start(); });
    EXPECT_TRUE(WaitUntil(
        [&] {
            return h.box.SyslogHas("another update is running") ||
                   second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        kEventWait));
    EXPECT_TRUE(h.box.SyslogHas("another update is running")) << "the second ran beside the first";
    EXPECT_EQ(first.get().status, 26);
    return second.get();
}

// Where a writing stand-in runs in the update: as the boot loader's script
// itself, as a writer that the script runs in a session of its own and
// waits for, or as the background worker that the manufacturing tool
// leaves behind when it exits, in the tool's group or in a session of its
// own.
enum class Writer { kBootLoaderScript, kSessionOfItsOwn, kToolWorker, kToolDaemon };

constexpr char kWriterGate[] = "/run/writer-gate";
constexpr char kHoldGate[] = "/run/hold-gate";

// The stand-in writes "<run>.<step>" lines, steps 1 to 8, to /run/flash,
// each run numbering itself. The first run's writer, once its first line
// is in, tells the updater's pid, the pid of its own process group's leader
// (the run's first group) and that leader's name in /run/writer-first, and
// waits at the gate before the rest. With the tool's worker the first run
// is held in the boot loader's script meanwhile, so that it is still
// running when it is killed.
void SlowWriter(Hazard &h, Writer writer)
{
    const std::string write =
        "n=$(($(cat /run/writer-runs 2>/dev/null || echo 0) + 1)); echo $n > /run/writer-runs\n"
        "p=$$; while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != updater ]; do\n"
        "  p=$(cut -d' ' -f4 /proc/$p/stat); done\n"
        "g=$(cut -d' ' -f5 /proc/${GROUP_OF:-$$}/stat)\n"
        "ls -l /proc/$$/fd/ > /run/writer-fds-$n\n"
        "write() {\n"
        "  echo $n.1 >> /run/flash\n"
        "  if [ $n = 1 ]; then\n"
        "    echo $p $g $(cat /proc/$g/comm) > /run/.writer-first; mv /run/.writer-first /run/writer-first\n"
        "    cat /run/writer-gate > /dev/null\n"
        "  fi\n"
        "  for i in 2 3 4 5 6 7 8; do echo $n.$i >> /run/flash; done\n"
        "}\n";
    Fifo(h, kWriterGate);
    if (writer == Writer::kBootLoaderScript) {
        h.box.WriteFile("/volume1/upd@te/uboot_do_upd.sh", write + "write\n");
        return;
    }
    if (writer == Writer::kSessionOfItsOwn) {
        // The group it left is the script's, its parent's.
        h.box.WriteFile("/run/writer.sh", "GROUP_OF=$PPID\n" + write + "write\n");
        h.box.WriteFile("/volume1/upd@te/uboot_do_upd.sh", "/usr/bin/setsid /bin/sh /run/writer.sh\n");
        return;
    }
    if (writer == Writer::kToolWorker) {
        h.box.WriteFile("/volume1/upd@te/updater_manutil",
                        "#!/bin/sh\n" + write + "write </dev/null >/dev/null 2>&1 &\nexit 0\n", 0755);
    } else {
        // The tool waits until its worker has found the updater.
        h.box.WriteFile("/run/writer.sh", "GROUP_OF=$PPID\n" + write + ": > /run/writer-ready\nwrite\n");
        h.box.WriteFile("/volume1/upd@te/updater_manutil",
                        "#!/bin/sh\n/usr/bin/setsid /bin/sh /run/writer.sh </dev/null >/dev/null 2>&1 &\n"
                        "until [ -e /run/writer-ready ]; do sleep 0.01; done\nexit 0\n",
                        0755);
    }
    Fifo(h, kHoldGate);
    h.box.WriteFile("/volume1/upd@te/uboot_do_upd.sh",
                    "[ \"$(cat /run/writer-runs)\" = 1 ] || exit 0\n: > /run/held\ncat /run/hold-gate > /dev/null\n");
}

// How a run is killed: by the updater's pid alone; as `killall -9 updater`
// does, every process named "updater" in one call; or its process group's
// leader first and then the updater, as a guard that died first for any
// cause leaves the group.
enum class Kill { kUpdater, kEveryUpdater, kGroupLeaderThenUpdater };

// A run is killed while the stand-in writer it started waits half-way, and
// retried at once (after before_retry, when given): nothing of the dead run
// writes once the retry's writer has begun, and the retry ends as an update
// should. With cgroup2 mounted the run's processes are kept in a cgroup,
// else in a process group.
// The cgroup of the test's own runs, below the host's cgroup2 root (the
// appliance has no cgroup namespace of its own), named in /run/test-cgroup.
constexpr char kTestCgroup[] = "/run/test-cgroup";

// Mounts cgroup2 in the appliance and makes the test's cgroup.
void TestCgroup(Hazard &h)
{
    Must(h.box.Sh(std::string("mkdir -p /sys/fs/cgroup && mount -t cgroup2 none /sys/fs/cgroup && "
                              "mktemp -d /sys/fs/cgroup/zarntest.XXXXXX > ") + kTestCgroup),
         "cgroup2");
}

RunResult KillWhileWritingThenRetry(Hazard &h, Writer writer, bool cgroup, Kill kill = Kill::kUpdater,
                                    const std::string &before_retry = "")
{
    std::string start = zarn::test::kUpdater;
    if (cgroup) {
        TestCgroup(h);
        // Each run starts in the test's cgroup, as from a service of its own.
        start = "echo $$ > $(cat /run/test-cgroup)/cgroup.procs && exec " + start;
    }
    const auto run = [&] { return h.box.Run({"/bin/sh", "-c", start + " -x"}, zarn::test::UpdaterRunOptions()); };
    SlowWriter(h, writer);
    auto first = std::async(std::launch::async, run);
    EXPECT_TRUE(WaitUntil([&] { return h.box.Exists("/run/writer-first"); }, kEventWait)) << "writer not started";
    if (writer == Writer::kToolWorker || writer == Writer::kToolDaemon) {
        EXPECT_TRUE(WaitUntil([&] { return h.box.Exists("/run/held"); }, kEventWait)) << "script not reached";
    }
    int updater = 0, leader = 0;
    std::string leader_name;
    std::istringstream(h.box.ReadFile("/run/writer-first")) >> updater >> leader >> leader_name;
    EXPECT_GT(updater, 1);
    EXPECT_GT(leader, 1);
    if (updater > 1 && leader > 1) {
        switch (kill) {
        case Kill::kUpdater:
            Must(h.box.Sh("kill -9 " + std::to_string(updater)), "kill the updater");
            break;
        case Kill::kEveryUpdater:
            // The run's group is led by a process of its own that ends the
            // group once the updater is gone; named as the updater it would
            // go with it.
            EXPECT_NE(leader_name, "updater") << "the run's group is led by a process named as the updater";
            Must(h.box.Sh("kill -9 $(grep -lx updater /proc/[0-9]*/comm | cut -d/ -f3)"), "kill every updater");
            break;
        case Kill::kGroupLeaderThenUpdater:
            Must(h.box.Sh("kill -9 " + std::to_string(leader) + " " + std::to_string(updater)), "kill both");
            break;
        }
    }
    EXPECT_EQ(first.get().status, 128 + 9);
    if (!before_retry.empty()) Must(h.box.Sh(before_retry), before_retry);
    // The dead run's work directory is no concern of the retry.
    h.box.Sh("rm -rf /tmp/updater.*");
    const RunResult r = run();

    // Whoever still waits at the gate writes the rest of the dead run's
    // lines now, after the retry's.
    const int gate = OpenGate(h, kWriterGate);
    EXPECT_EQ(gate, ENXIO) << "the dead run's writer still waits to write";
    if (gate == 0) {
        EXPECT_TRUE(WaitUntil([&] { return h.box.ReadFile("/run/flash").find("1.8\n") != std::string::npos; },
                              kEventWait));
    }
    if (writer == Writer::kToolWorker || writer == Writer::kToolDaemon) {
        EXPECT_EQ(OpenGate(h, kHoldGate), ENXIO) << "the dead run's script waits";
    }
    const std::string flash = h.box.ReadFile("/run/flash");
    const auto retry = flash.find("2.1\n");
    EXPECT_NE(retry, std::string::npos) << flash;
    if (retry != std::string::npos) {
        EXPECT_EQ(flash.find("\n1.", retry), std::string::npos) << "the dead run wrote after the retry began:\n" << flash;
    }
    EXPECT_NE(flash.find("2.8\n"), std::string::npos) << flash;
    // Nothing of the run's own (its lock, its group) is handed to what it starts.
    for (const char *fds : {"/run/writer-fds-1", "/run/writer-fds-2"})
        EXPECT_EQ(h.box.ReadFile(fds).find("zarnupdate"), std::string::npos) << h.box.ReadFile(fds);
    return r;
}

// A run killed as its cgroup has just been made, before anything records
// it, leaves that cgroup empty and named by no record: the retry, started
// where the dead run was, removes it.
RunResult KillBetweenTheCgroupAndItsRecordThenRetry(Hazard &h)
{
    TestCgroup(h);
    zarn::test::InAppliance(h.box, [] {
        // The traced run starts in the test's cgroup, as the retry does.
        const std::string cgroup = zarn::test::ReadFile(kTestCgroup);
        zarn::test::WriteFile(cgroup.substr(0, cgroup.find('\n')) + "/cgroup.procs", "0");
        bool made = false;
        const int status = zarn::test::RunTraced(
            {zarn::test::kUpdater, "-x"},
            {"LD_PRELOAD=" + std::string(zarn::test::kBios), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
            "/tmp/traced.out", [&](const zarn::test::SyscallStop &s) {
                const int arg = s.nr == SYS_mkdir ? 0 : s.nr == SYS_mkdirat ? 1 : -1;
                if (s.entry && arg >= 0 && s.Text(arg).find("/zarnupdate.") != std::string::npos) made = true;
                return made && !s.entry ? zarn::test::TraceNext::kKill : zarn::test::TraceNext::kGoOn;
            });
        EXPECT_TRUE(made) << "no cgroup made";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    });
    EXPECT_FALSE(h.box.Exists("/run/zarnupdate.group")) << "the cgroup was recorded before the kill";
    EXPECT_EQ(h.box.Sh("find $(cat /run/test-cgroup) -mindepth 1 -maxdepth 1 -type d -name 'zarnupdate.*' | wc -l").out,
              "1\n")
        << "the kill left no cgroup";
    h.box.Sh("umount /tmp/bootmnt; umount /tmpRoot; rm -rf /tmp/updater.*; true");
    return h.box.Run({"/bin/sh", "-c", std::string("echo $$ > $(cat /run/test-cgroup)/cgroup.procs && exec ") +
                                          zarn::test::kUpdater + " -x"},
                     zarn::test::UpdaterRunOptions());
}

// Nothing of either run is left running, nor a group of theirs.
void NoRunGroupLeft(Hazard &h)
{
    EXPECT_EQ(LeftRunning(h), "");
    EXPECT_FALSE(h.box.Exists("/run/zarnupdate.group")) << "the run's group still recorded";
    if (!h.box.Exists(kTestCgroup)) return;
    const std::string groups = "find $(cat /run/test-cgroup) -mindepth 1 -type d";
    EXPECT_EQ(h.box.Sh(groups).out, "") << "a run's cgroup left behind";
    // The cgroups are the host's: none outlives the test.
    h.box.Sh(groups + " | sort -r | xargs -r rmdir; rmdir $(cat /run/test-cgroup); true");
}

// The live processes of process group $g, one "pid start" line each.
constexpr char kInGroup[] = "for f in /proc/[0-9]*/stat; do cat $f 2>/dev/null && echo; done | "
                            "awk -v g=$g 'NF { pid = $1; sub(/.*\\) /, \"\"); if ($3 == g && $1 != \"Z\") "
                            "print pid, $20 }'";

// A run still at work as its record names it: a process group of its own,
// its leader and a step in it, recorded as a run records its group.
void RecordedLiveGroup(Hazard &h)
{
    Must(h.box.Sh(std::string("setsid sh -c 'sleep 100000 & exec sleep 100001' </dev/null >/dev/null 2>&1 & g=$!; "
                              "until [ \"$(") + kInGroup + " | wc -l)\" = 2 ]; do :; done; "
                  "echo \"pgrp $g $(" + kInGroup + " | awk -v g=$g '$1 == g { print $2 }')\" > /run/zarnupdate.group"),
         "a live group recorded");
}

// The recorded group is left as it was: its record, its leader with the
// same start, and both of its processes.
void RecordedGroupUntouched(Hazard &h, const std::string &record)
{
    EXPECT_EQ(h.box.ReadFile("/run/zarnupdate.group"), record);
    int pgid = 0;
    unsigned long long start = 0;
    ASSERT_EQ(std::sscanf(record.c_str(), "pgrp %d %llu", &pgid, &start), 2) << record;
    const std::string listed = h.box.Sh("g=" + std::to_string(pgid) + "; " + kInGroup + " | sort").out;
    const std::string leader = std::to_string(pgid) + " " + std::to_string(start) + "\n";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
    EXPECT_NE(listed.find(leader), std::string::npos) << "the recorded leader is gone:\n" << listed;
    EXPECT_FALSE(h.box.SyslogHas("left running in process group")) << "the run went at the recorded group";
}

// A run lock that cannot be taken, while a recorded group still works: the
// run acts on nothing. The cause is undone after the run (unmount, inodes
// back) so that the checks can look.
RunResult LockImpossibleWithALiveGroup(Hazard &h, const std::string &block, const std::string &undo)
{
    RecordedLiveGroup(h);
    const std::string record = h.box.ReadFile("/run/zarnupdate.group");
    Must(h.box.Sh(block), "the lock made impossible");
    const RunResult r = h.Start();
    Must(h.box.Sh(undo), "the cause undone");
    EXPECT_FALSE(h.box.SyslogHas("another update is running"));
    RecordedGroupUntouched(h, record);
    return r;
}

std::vector<HazardCase> Cases()
{
    return {
        {"PowerCutRightAfterSuccess", nullptr, nullptr, "Congratulations!!", 0, "R:0:", End::kNewOnCut,
         [](Hazard &h) {
             // The next boot must not find the backup of the old system.
             Appliance after;
             zarn::test::InstallStandIns(after);
             after.AttachDevices(*h.cut);
             const RunResult r = zarn::test::OnPartition(after, "/dev/vg1", "test ! -e zarnb@ckup");
             EXPECT_EQ(r.status, 0) << "the backup outlived the cut";
         }},
        {"RetryAfterAKillWhileInstallingKeepsTheGoodBackup",
         // The manifest line of the vendor file is taken before any copy.
         [](Hazard &h) { h.StopToolAt("/bin/grep", "vendor"); },
         [](Hazard &h) {
             // Killed once the backup is taken and the new kernel is on the
             // boot partition, the rest still old: half installed. The
             // kernel's copy is the one the run would make next.
             h.KillOnce([&] { return h.box.Exists("/tmp/at-kill-point"); },
                        [&] {
                            ExpectPartitionAt(h, Stop::kBeforeTheCopy);
                            Must(h.box.Sh("cp /volume1/upd@te/zImage /tmp/bootmnt/zImage && sync"), "kernel in");
                            ExpectHalfInstalled(h);
                        });
             h.RestoreTool("/bin/grep");
             LateFailingArchive(h.box);
             return h.Start({"-x"});
         },
         "keep the backup /volume1/zarnb@ckup of an interrupted update", 26, "C:-26:", End::kRestored,
         [](Hazard &h) { EXPECT_FALSE(h.box.Exists("/volume1/zarnb@ckup")); }},
        // Killed once the new files are in, and retried: the backup of the
        // first run holds the old files and the rollback puts them back.
        {"RetryAfterAKillOnceTheManifestIsInKeepsTheGoodBackup", nullptr,
         [](Hazard &h) { return KillOnceInstalledThenRetry(h, "", "checksum file updated by"); },
         "keep the backup /volume1/zarnb@ckup of an interrupted update", 26, "C:-26:", End::kRestored,
         NothingLeftOnTheVolume},
        {"RetryAfterAKillAtP60KeepsTheGoodBackup", nullptr,
         [](Hazard &h) { return KillOnceInstalledThenRetry(h, "P:60", ""); },
         "keep the backup /volume1/zarnb@ckup of an interrupted update", 26, "C:-26:", End::kRestored,
         NothingLeftOnTheVolume},
        {"RetryAfterAKillAtC0KeepsTheGoodBackup", nullptr,
         [](Hazard &h) { return KillOnceInstalledThenRetry(h, "C:0", ""); },
         "keep the backup /volume1/zarnb@ckup of an interrupted update", 26, "C:-26:", End::kRestored,
         NothingLeftOnTheVolume},
        // A successful run killed as it removes its backup, then a reboot
        // into the new build: the old backup is not the new system's state.
        {"BackupOfAnotherBuildIsNotUsedAfterTheReboot",
         [](Hazard &h) {
             h.StopRmAt("/volume1/zarnb@ckup");
             h.KillOnce([&] { return h.box.Exists("/tmp/at-kill-point"); });
             h.RestoreRm();
             ASSERT_TRUE(h.box.Exists("/volume1/zarnb@ckup/.build"));
             h.box.WriteFile("/etc.defaults/VERSION", h.box.ReadFile("/volume1/upd@te/VERSION"));
             Must(h.box.Sh("sed -i 's/^buildnumber=.*/buildnumber=\"7401\"/' /volume1/upd@te/VERSION"), "build");
         },
         [](Hazard &h) {
             LateFailingArchive(h.box);
             return h.Start({"-x"});
         },
         "Fail to move/extract hda1 and packages!!", 26, "C:-26:", End::kOld,
         [](Hazard &h) {
             EXPECT_FALSE(h.box.SyslogHas("keep the backup")) << "the old build's backup was kept";
             NothingLeftOnTheVolume(h);
         }},
        {"TwoUpdatersAtOnceRunOneAfterTheOther", FirstFailsLateOnVolume2,
         [](Hazard &h) { return SecondWhileTheFirstRuns(h, nullptr); },
         "another update is running, waiting for it to finish", 0, "R:0:", End::kNew, nullptr},
        // With fs.protected_hardlinks=0 any user may give the held lock's
        // file a second name; the second run still waits for the first.
        {"SecondNameOfTheHeldRunLock", FirstFailsLateOnVolume2,
         [](Hazard &h) { return SecondWhileTheFirstRuns(h, "ln /run/zarnupdate.lock /run/held.lock"); },
         "another update is running, waiting for it to finish", 0, "R:0:", End::kNew, nullptr},
        // A run stopped by a signal in the installation of the boot files
        // left the boot partition mounted and the install flag raised: the
        // retry at once takes that mount back and completes the update,
        // whether the old files or the new ones were on the partition.
        {"RetryAtOnceAfterSigtermBeforeTheBootFilesAreCopied", nullptr,
         [](Hazard &h) { return StopThenRetry(h, Stop::kBeforeTheCopy, SIGTERM); },
         "boot device /dev/zarnboot2 left mounted at /tmp/bootmnt; unmounting it", 0, "R:0:",
         End::kNew, DeadRunsMountCleared},
        {"RetryAtOnceAfterSigkillOnceEveryBootFileIsIn", nullptr,
         [](Hazard &h) { return StopThenRetry(h, Stop::kEveryFileIn, SIGKILL); },
         "boot device /dev/zarnboot2 left mounted at /tmp/bootmnt; unmounting it", 0, "R:0:",
         End::kNew, DeadRunsMountCleared},
        // A run killed alone while its cp restores the ramdisk: the cp dies
        // with it, so the retry finds its mount idle, and nothing writes the
        // old ramdisk over the new one after the retry has verified it.
        {"RetryAtOnceAfterAKillWhileRestoringLeavesNoWriterBehind", nullptr, KillWhileRestoringThenRetry,
         "boot device /dev/zarnboot2 left mounted at /tmp/bootmnt; unmounting it", 0, "R:0:", End::kNew,
         [](Hazard &h) {
             EXPECT_FALSE(h.box.SyslogHas("is busy")) << "the dead run's mount was still in use";
             EXPECT_EQ(LeftRunning(h), "");
         }},
        // A run killed alone while a writer it started waits half-way: the
        // retry ends every process the dead run left before it acts, on
        // either road of keeping the run's processes together.
        {"RetryAtOnceAfterAKillInTheBootLoaderScriptInACgroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kBootLoaderScript, true); }, "Congratulations!!",
         0, "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAtOnceAfterAKillInTheBootLoaderScriptInAProcessGroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kBootLoaderScript, false); },
         "Congratulations!!", 0, "R:0:", End::kNew, NoRunGroupLeft},
        // A kill of every process named as the updater, or of the group's
        // leader before the updater, leaves no process of the run to end the
        // group: the retry ends it.
        {"RetryAtOnceAfterEveryUpdaterIsKilledInTheBootLoaderScriptInAProcessGroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kBootLoaderScript, false, Kill::kEveryUpdater); },
         "Congratulations!!", 0, "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAtOnceAfterTheGroupLeaderAndTheUpdaterAreKilledInAProcessGroup", nullptr,
         [](Hazard &h) {
             return KillWhileWritingThenRetry(h, Writer::kBootLoaderScript, false, Kill::kGroupLeaderThenUpdater);
         },
         "Congratulations!!", 0, "R:0:", End::kNew, NoRunGroupLeft},
        // A worker the tool leaves in a session of its own stays in the run's
        // group, on the cgroup road as on the process-group road.
        {"RetryAtOnceAfterAKillWhileTheToolsWorkerInASessionOfItsOwnWritesInAProcessGroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kToolDaemon, false); }, "Congratulations!!", 0,
         "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAtOnceAfterAKillWhileTheToolsWorkerInASessionOfItsOwnWritesInACgroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kToolDaemon, true); }, "Congratulations!!", 0,
         "R:0:", End::kNew, NoRunGroupLeft},
        // The dead run's cgroup is found by the retry without its record.
        {"RetryAtOnceAfterAKillInTheBootLoaderScriptInACgroupWhoseRecordWasMovedAway", nullptr,
         [](Hazard &h) {
             return KillWhileWritingThenRetry(h, Writer::kBootLoaderScript, true, Kill::kUpdater,
                                              "mv /run/zarnupdate.group /run/moved.group");
         },
         "ending what an interrupted update left running in", 0, "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAfterAKillBetweenTheCgroupAndItsRecordRemovesTheCgroup", nullptr,
         KillBetweenTheCgroupAndItsRecordThenRetry, "Congratulations!!", 0, "R:0:", End::kNew, NoRunGroupLeft},
        // Where another user may make cgroups, one of the name is theirs.
        {"OthersCgroupOfTheRunsNameIsLeftAlone",
         [](Hazard &h) {
             TestCgroup(h);
             Must(h.box.Sh("d=$(cat /run/test-cgroup)/zarnupdate.theirs && mkdir $d && chown 65534 $d"), "theirs");
         },
         [](Hazard &h) {
             return h.box.Run({"/bin/sh", "-c", std::string("echo $$ > $(cat /run/test-cgroup)/cgroup.procs && exec ") +
                                                    zarn::test::kUpdater},
                              zarn::test::UpdaterRunOptions());
         },
         "Congratulations!!", 0, "R:0:", End::kNew,
         [](Hazard &h) {
             EXPECT_EQ(h.box.Sh("stat -c %u $(cat /run/test-cgroup)/zarnupdate.theirs").out, "65534\n");
             h.box.Sh("rmdir $(cat /run/test-cgroup)/zarnupdate.theirs");
             NoRunGroupLeft(h);
         }},
        // A writer in a session of its own is still tied to the run's group
        // through the script that waits for it, by the guard and by the retry.
        {"RetryAtOnceAfterAKillWhileAWriterInASessionOfItsOwnWritesInAProcessGroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kSessionOfItsOwn, false); }, "Congratulations!!",
         0, "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAtOnceAfterTheGroupLeaderAndTheUpdaterAreKilledWhileAWriterInASessionOfItsOwnWrites", nullptr,
         [](Hazard &h) {
             return KillWhileWritingThenRetry(h, Writer::kSessionOfItsOwn, false, Kill::kGroupLeaderThenUpdater);
         },
         "Congratulations!!", 0, "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAtOnceAfterAKillWhileTheToolsWorkerWritesInACgroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kToolWorker, true); }, "Congratulations!!", 0,
         "R:0:", End::kNew, NoRunGroupLeft},
        {"RetryAtOnceAfterAKillWhileTheToolsWorkerWritesInAProcessGroup", nullptr,
         [](Hazard &h) { return KillWhileWritingThenRetry(h, Writer::kToolWorker, false); }, "Congratulations!!", 0,
         "R:0:", End::kNew, NoRunGroupLeft},
        // The same left by a holder that died half-way through the boot files.
        {"RetryAtOnceOverAHalfInstalledPartitionOfADeadHolder", nullptr,
         [](Hazard &h) {
             HalfInstalledByADeadHolder(h);
             return h.Start({"-x"});
         },
         "boot device /dev/zarnboot2 left mounted at /tmp/bootmnt; unmounting it", 0, "R:0:",
         End::kNew, LockFreeNoBackupLeft},
        // Something else mounted at the mount point, even under the boot
        // device's name, is not the boot device: refused and left mounted.
        {"ForeignMountAtTheBootMountPointIsRefused",
         [](Hazard &h) { Must(h.box.Sh("mkdir -p /tmp/bootmnt && mount -t tmpfs /dev/zarnboot2 /tmp/bootmnt"), "mount"); },
         [](Hazard &h) {
             const RunResult r = h.Start();
             EXPECT_EQ(h.box.Sh("grep -c ' /tmp/bootmnt tmpfs ' /proc/self/mounts").out, "1\n")
                 << "the foreign mount was taken away";
             h.box.Sh("umount /tmp/bootmnt");
             return r;
         },
         "mount point /tmp/bootmnt is in use, boot device /dev/zarnboot2 not mounted", 21, "A:-21:", End::kOld,
         [](Hazard &h) { EXPECT_FALSE(h.box.SyslogHas("left mounted at")); }},
        {"UserReplantingALinkAtTheBootMountPoint", ReplantLoop, StartThenStopReplanting, "Congratulations!!", 0,
         "R:0:", End::kNew, NothingOutsideTheMountPoint},
        {"FifoAsKernel", [](Hazard &h) { Fifo(h, "/volume1/upd@te/zImage"); }, nullptr,
         "zImage is not a regular file", 19, "P:-19:", End::kOld, nullptr},
        {"FifoAsManifest", [](Hazard &h) { Fifo(h, "/volume1/upd@te/checksum.zarn"); }, nullptr,
         "checksum.zarn is not a regular file", 19, "P:-19:", End::kOld, nullptr},
        {"FifoAsSystemArchive", [](Hazard &h) { Fifo(h, "/volume1/upd@te/hda1.tgz"); }, nullptr,
         "hda1.tgz is not a regular file", 19, "P:-19:", End::kOld, nullptr},
        {"LinkAsVendorFile",
         [](Hazard &h) {
             Secret(h);
             Must(h.box.Sh("ln -sf /etc/secret /volume1/upd@te/vender"), "link");
         },
         nullptr, "vender is not a regular file", 19, "P:-19:", End::kOld, SecretKept},
        {"DirectoryAsFirmwareImage",
         [](Hazard &h) {
             h.box.Remove("/volume1/upd@te/bios.ROM");
             h.box.MakeDir("/volume1/upd@te/bios.ROM");
             // An old build, whose board needs the image: staged by -b.
             h.box.WriteFile("/etc.defaults/VERSION", VersionFile().Major(6).Build(2000).Text());
         },
         [](Hazard &h) { return h.Start({"-b", "/volume1/upd@te"}); }, "bios.ROM is not a regular file", 21, "",
         End::kOld,
         [](Hazard &h) {
             auto staged = zarn::test::OnPartition(h.box, "/dev/zarnboot2", "test ! -e bios.ROM", true);
             EXPECT_EQ(staged.status, 0) << "a firmware image was staged";
         }},
        {"LinkAsMessageFile",
         [](Hazard &h) {
             TooOldSystem(h);
             Secret(h);
             Planted(h, "ln -sfn /etc/secret /tmp/update.message");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld, FreshStatusFiles},
        {"FifoAsMessageFile",
         [](Hazard &h) {
             TooOldSystem(h);
             Planted(h, "mkfifo /tmp/update.message");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld, FreshStatusFiles},
        {"OthersFileAsMessageFile",
         [](Hazard &h) {
             TooOldSystem(h);
             Planted(h, "echo 'extramsg=\"theirs\"' > /tmp/update.message");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld, FreshStatusFiles},
        {"LinkToDevZeroAsProgressFile",
         [](Hazard &h) {
             TooOldSystem(h);
             Planted(h, "ln -sfn /dev/zero /tmp/update.progress");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld, FreshStatusFiles},
        {"DirectoryAsProgressFile",
         [](Hazard &h) {
             TooOldSystem(h);
             Planted(h, "mkdir /tmp/update.progress && touch /tmp/update.progress/x");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld, FreshStatusFiles},
        {"RootFileLinkedAtTheStatusFiles",
         [](Hazard &h) {
             TooOldSystem(h);
             LinkARootFileAt(h, "/tmp/update.progress /tmp/update.message");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld,
         [](Hazard &h) {
             FreshStatusFiles(h);
             SharedFileKept(h);
         }},
        {"RootFileLinkedAtTheBootMountPoint", [](Hazard &h) { LinkARootFileAt(h, "/tmp/bootmnt"); }, nullptr,
         "Congratulations!!", 0, "R:0:", End::kNew,
         [](Hazard &h) {
             EXPECT_FALSE(h.box.SyslogHas("failed to mkdir."));
             NothingOutsideTheMountPoint(h);
             SharedFileKept(h);
         }},
        {"RootFileOthersMayWriteAtTheBootMountPoint", [](Hazard &h) { RootFileOthersMayWriteAt(h, "/tmp/bootmnt"); },
         nullptr, "Congratulations!!", 0, "R:0:", End::kNew,
         [](Hazard &h) {
             EXPECT_FALSE(h.box.SyslogHas("failed to mkdir."));
             NothingOutsideTheMountPoint(h);
         }},
        {"RootFileOthersMayWriteAtTheStatusFiles",
         [](Hazard &h) {
             TooOldSystem(h);
             RootFileOthersMayWriteAt(h, "/tmp/update.progress /tmp/update.message");
         },
         nullptr, "Failed to accomplish the update! (errno = 20)", 20, "A:-20:", End::kOld,
         [](Hazard &h) {
             FreshStatusFiles(h);
             EXPECT_EQ(h.box.Sh("stat -c '%a %h' /tmp/update.progress /tmp/update.message").out, "644 1\n644 1\n");
             EXPECT_EQ(h.box.ReadFile("/tmp/update.message").find("shared"), std::string::npos);
         }},
        {"OthersFileAsRunLock",
         [](Hazard &h) { Planted(h, "echo x > /run/zarnupdate.lock"); }, nullptr, "Congratulations!!", 0, "R:0:",
         End::kNew,
         [](Hazard &h) { EXPECT_EQ(h.box.Sh("stat -c '%u %F' /run/zarnupdate.lock").out, "0 regular empty file\n"); }},
        // A file others may open is no lock: a user could hold it.
        {"RootFileLinkedAtTheRunLock",
         [](Hazard &h) {
             Must(h.box.Sh("echo shared > /run/shared && chmod 0666 /run/shared && ln /run/shared /run/zarnupdate.lock"),
                  "link");
         },
         nullptr, "Congratulations!!", 0, "R:0:", End::kNew,
         [](Hazard &h) {
             EXPECT_EQ(h.box.Sh("stat -c '%u %a %h %F' /run/zarnupdate.lock").out, "0 600 1 regular empty file\n");
             EXPECT_EQ(h.box.ReadFile("/run/shared"), "shared\n");
             EXPECT_EQ(h.box.Sh("stat -c '%h %a' /run/shared").out, "1 666\n");
         }},
        // No lock, no run: whatever is recorded may be a live run's.
        {"MountAtTheRunLock", nullptr,
         [](Hazard &h) {
             return LockImpossibleWithALiveGroup(h, "mkdir /run/zarnupdate.lock && mount -t tmpfs none /run/zarnupdate.lock",
                                                 "umount /run/zarnupdate.lock");
         },
         "the update lock /run/zarnupdate.lock cannot be taken; no update without it", 21, "A:-21:", End::kOld,
         nullptr},
        {"RunWithoutAFreeInode", nullptr,
         [](Hazard &h) {
             return LockImpossibleWithALiveGroup(
                 h, "mount -o remount,nr_inodes=$(($(df --output=iused /run | tail -1))) /run && ! touch /run/x",
                 "mount -o remount,nr_inodes=65536 /run");
         },
         "the update lock /run/zarnupdate.lock cannot be taken; no update without it", 21, "A:-21:", End::kOld,
         nullptr},
        {"FifoAsLoaderVersion",
         [](Hazard &h) {
             Fifo(h, "/volume1/upd@te/GRUB_VER");
             h.box.WriteFile("/volume1/upd@te/noflashupdate", "");
         },
         [](Hazard &h) { return h.Start({"-f", "/volume1/upd@te"}); }, "GRUB_VER is not a regular file", 0, "",
         End::kOld, nullptr},
        {"DirectoriesAtTheOldWorkFileNames",
         [](Hazard &h) {
             for (const char *name : {"checksum.zarn.tmp", "checksum.zarn.boot1", "cksum.tmp", ".@DDPGDUMP.sh"})
                 h.box.MakeDir(std::string("/tmp/") + name);
         },
         [](Hazard &h) {
             const RunResult r = h.Start();
             // The test's own manifest checker keeps the library's default.
             h.box.Remove("/tmp/cksum.tmp");
             return r;
         },
         "Congratulations!!", 0, "R:0:", End::kNew, nullptr},
    };
}

void PrintTo(const HazardCase &c, std::ostream *os) { *os << c.name; }

TEST_P(Hazard, EndsAsTheCauseDemands)
{
    const HazardCase &c = GetParam();
    Prepare();
    old_kernel = Md5("m=/tmp/.k; mkdir -p $m; mount -o ro /dev/zarnboot2 $m && md5sum $m/zImage; umount $m");
    new_kernel = Md5("md5sum /volume1/upd@te/zImage");
    if (c.cause) c.cause(*this);
    boot_before = zarn::test::PartitionListing(box, "/dev/zarnboot2");

    const RunResult r = c.run ? c.run(*this) : Start();
    ASSERT_FALSE(r.timed_out) << "the run hung";
    if (c.end == End::kNewOnCut) {
        // Nothing runs any more; what the devices hold now is what a power
        // cut at this moment leaves.
        box.KillAll();
        cut = box.SnapshotDevices();
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(LastRecord(), c.record);
    EXPECT_TRUE(box.SyslogHas(c.logged)) << "the cause was not met: " << c.logged;
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "0") << "boot-device lock kept";
    EXPECT_EQ(box.Sh("ls -d /tmp/updater.* 2>/dev/null; true").out, "") << "work directory left behind";

    switch (c.end) {
    case End::kOld:
        EXPECT_EQ(zarn::test::PartitionListing(box, "/dev/zarnboot2"), boot_before);
        break;
    case End::kRestored: {
        std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
        const std::string line = "  ./vender\n";
        if (const auto at = boot.find(line); at != std::string::npos && at >= 32) boot.erase(at - 32, 32 + line.size());
        EXPECT_EQ(boot, boot_before) << "boot partition not restored";
        break;
    }
    case End::kNew: {
        auto boot = zarn::test::OnPartition(box, "/dev/zarnboot2",
                                            "/usr/lib/zarn-test/make_manifest --check \"$m\" && md5sum zImage", true);
        EXPECT_EQ(boot.status, 0) << boot.err;
        EXPECT_EQ(boot.out.substr(0, 32), new_kernel);
        auto staged = box.Sh("/usr/lib/zarn-test/make_manifest --check /volume1");
        EXPECT_EQ(staged.status, 0) << staged.err;
        break;
    }
    case End::kNewOnCut: {
        const auto after = zarn::test::ReadAfterCut(*cut, old_kernel, new_kernel);
        EXPECT_EQ(after.state, AfterCut::kNewVerifying) << zarn::test::AfterCutName(after.state) << ": " << after.why;
        break;
    }
    }
    if (c.also) c.also(*this);
}

INSTANTIATE_TEST_SUITE_P(Causes, Hazard, ::testing::ValuesIn(Cases()), [](const auto &info) { return info.param.name; });

} // namespace
