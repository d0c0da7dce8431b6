/*
 * Swaps the running program into the place of reboot and back again, and turns a call under that
 * name into a scheduled power-on followed by a poweroff. UPDTRebootReplace keeps the original
 * under a backup name, which UPDTRebootRestore needs to find, so the two belong in pairs.
 * UPDTRebootMain lets UPDTRebootByPowerCycle set the power-on time first and powers off only when
 * that succeeded. Whether UPDT_INITRD exists decides both if poweroff and halt take part in the
 * swap and which clock the time is read from.
 */
#include "updater_reboot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "updater_files.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "updater_seams.h"
#include "zarn/board.h"
#include "zarn/log.h"
#include "zarn/owners.h"
#include "zarn/proc.h"

namespace {

const std::string kBackup = UPDT_REBOOT_PROGRAM ".bak";

bool Exists(const char *path)
{
    // lstat() does not follow links, so a link whose target is gone still counts as existing.
    struct stat st{};
    return lstat(path, &st) == 0;
}

bool Installed()
{
    return Exists(UPDT_INITRD);
}

// Puts a symbolic link to target at path by rename, so path is never missing.
bool LinkInstall(const char *target, const std::string &path)
{
    const std::string tmp = path + ".tmp";
    // A leftover from an interrupted run would make symlink() fail with EEXIST.
    unlink(tmp.c_str());
    if (symlink(target, tmp.c_str()) != 0) return false;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Installs a copy of the program running now as path, by rename.
bool SelfInstall(const std::string &path)
{
    // This link leads to the running executable itself, whatever name it was started by and even
    // if that name has since been replaced.
    zarn::UniqueFd self(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!self || fstat(self.get(), &st) != 0) return false;
    const std::string tmp = path + ".tmp";
    if (UPDTFileCopyFrom(self.get(), st, tmp.c_str()) != 0) return false;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The original programs back in place after a failed replacement: the
// backup over reboot, poweroff and halt as the links they were.
void Undo(bool links)
{
    // Finds out whether both names still lead to one inode. That is so when UPDTRebootReplace
    // fails before its last rename, since the backup is a hard link to reboot.
    struct stat bak{}, cur{};
    const bool same = stat(kBackup.c_str(), &bak) == 0 && stat(UPDT_REBOOT_PROGRAM, &cur) == 0 &&
                      bak.st_dev == cur.st_dev && bak.st_ino == cur.st_ino;
    // rename() of two names of one file does nothing: drop the second name.
    if (same ? unlink(kBackup.c_str()) != 0 : rename(kBackup.c_str(), UPDT_REBOOT_PROGRAM) != 0)
        ZARN_LOG("failed to restore reboot binary.");
    // Without UPDT_INITRD the replacement left poweroff and halt alone, so there is nothing to put
    // back.
    if (!links) return;
    if (!LinkInstall(UPDT_REBOOT_PROGRAM, UPDT_POWEROFF_PROGRAM)) ZARN_LOG("failed to restore poweroff.");
    if (!LinkInstall(UPDT_REBOOT_PROGRAM, UPDT_HALT_PROGRAM)) ZARN_LOG("failed to restore halt.");
}

// Whether pid is the hardware-event daemon and not some process that took
// over a stale pid.
bool IsDaemon(int pid)
{
    char path[64], comm[64] = "";
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f || !std::fgets(comm, sizeof comm, f.get())) return false;
    // The kernel ends comm with a newline, which would spoil the comparison.
    comm[std::strcspn(comm, "\n")] = '\0';
    return std::strcmp(comm, UPDT_HW_EVENT_DAEMON) == 0;
}

// Gives the daemon about five seconds to exit by itself, looking once a second, and kills it only
// after that. No signal is sent before then.
void DaemonStop()
{
    const int pid = ZARNLIBCProcPidFileRead(UPDT_HW_EVENT_PID_FILE);
    if (pid <= 0) return;
    for (int left = 5; left >= 1; --left) {
        if (!ZARNLIBCProcPidAlive(pid) || !IsDaemon(pid)) return;
        ZARN_LOG("Waiting for qelmd terminatation --- %d", left);
        UPDTSleep(std::chrono::seconds(1));
    }
    // The last look in the loop came before its final sleep. The process may have gone since, and
    // its pid may belong to another one that must not be killed.
    if (!ZARNLIBCProcPidAlive(pid) || !IsDaemon(pid)) return;
    ZARN_LOG("Send SIGKILL to Qelmd");
    kill(pid, SIGKILL);
    UPDTSleep(std::chrono::seconds(3));
}

} // namespace

// At 23:58:45 with add 2, the minute becomes 60, then 61 by rounding, which carries to minute 1 of
// hour 24, so the result is 00:01. There is a single carry for each unit, so the input must be a
// valid time and add must lie between 0 and 59.
void UPDTRebootPowerOnTime(int hour, int minute, int second, int add, int *out_hour, int *out_minute)
{
    minute += add;
    if (second > 29) ++minute;
    if (minute > 59) {
        minute -= 60;
        ++hour;
    }
    if (hour > 23) hour -= 24;
    *out_hour = hour;
    *out_minute = minute;
}

// The original goes to poweroff and halt before reboot is overwritten. As links to reboot they
// would otherwise start this program, which does nothing under their names.
int UPDTRebootReplace(void)
{
    // The backup is a second name of the original: reboot is never missing.
    if (link(UPDT_REBOOT_PROGRAM, kBackup.c_str()) != 0) {
        ZARN_LOG("failed to backup reboot binary.");
        return -1;
    }
    const bool installed = Installed();
    if (installed) {
        const std::string tmp = std::string(UPDT_POWEROFF_PROGRAM) + ".new";
        UPDTWaitStatus copied = UPDTFileInstall(kBackup.c_str(), UPDT_POWEROFF_PROGRAM, tmp);
        if (!copied.ok()) {
            ZARN_LOG("failed to create new poweroff.");
            Undo(true);
            return copied.exit_status();
        }
        copied = UPDTFileInstall(kBackup.c_str(), UPDT_HALT_PROGRAM, std::string(UPDT_HALT_PROGRAM) + ".new");
        if (!copied.ok()) {
            ZARN_LOG("failed to create new halt.");
            Undo(true);
            return copied.exit_status();
        }
    }
    if (!SelfInstall(UPDT_REBOOT_PROGRAM)) {
        ZARN_LOG("failed to create new reboot.");
        Undo(installed);
        return -1;
    }
    return 0;
}

// The rename comes first, so that the links made after it lead to the original program again.
int UPDTRebootRestore(void)
{
    if (!Exists(kBackup.c_str())) {
        ZARN_LOG("backup file does not exist.");
        return -1;
    }
    if (rename(kBackup.c_str(), UPDT_REBOOT_PROGRAM) != 0) {
        ZARN_LOG("failed to restore reboot binary.");
        return -1;
    }
    if (!Installed()) return 0;
    if (!LinkInstall(UPDT_REBOOT_PROGRAM, UPDT_POWEROFF_PROGRAM)) {
        ZARN_LOG("failed to restore poweroff.");
        return -1;
    }
    if (!LinkInstall(UPDT_REBOOT_PROGRAM, UPDT_HALT_PROGRAM)) {
        ZARN_LOG("failed to restore halt.");
        return -1;
    }
    return 0;
}

// Returns 0 once the power-on is scheduled; it does not power off itself.
int UPDTRebootByPowerCycle(void)
{
    DaemonStop();
    int hour, minute, second, add;
    if (!Installed()) {
        zarn::UniqueFd fd(open(ZARN_BIOS_DEVICE, O_RDWR | O_CLOEXEC));
        if (!fd) {
            ZARN_LOG("Failed to get device.");
            return -1;
        }
        unsigned char clock[7] = {};
        if (ioctl(fd.get(), UPDT_BIOS_IOC_CLOCK, clock) != 0) {
            ZARN_LOG("Failed to get current time.");
            return -1;
        }
        second = clock[0];
        minute = clock[1];
        hour = clock[2];
        // One minute plus the rounding puts the power-on 31 to 90 seconds ahead: 10:00:29 gives
        // 10:01, and 10:00:30 gives 10:02.
        add = 1;
    } else {
        const time_t now = time(nullptr);
        struct tm tm{};
        localtime_r(&now, &tm);
        second = tm.tm_sec;
        minute = tm.tm_min;
        hour = tm.tm_hour;
        // With two minutes the distance is 91 to 150 seconds.
        add = 2;
    }
    int at_hour, at_minute;
    UPDTRebootPowerOnTime(hour, minute, second, add, &at_hour, &at_minute);
    AutoPowerOnSchedule s{};
    s.count = 1;
    s.enabled = 1;
    // The minute comes before the hour in an entry. Both fit a byte, as they were wrapped to one
    // day above.
    s.entries[0] = AutoPowerOnEntry{static_cast<uint8_t>(at_minute), static_cast<uint8_t>(at_hour), 0x7f};
    if (ZARNAutoPowerOnHwSet(&s) < 0) {
        ZARN_LOG("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}

// Returns 1 when started under a name other than reboot, so the caller can carry on with its own
// work; "/sbin/reboot" and "reboot" both match.
int UPDTRebootMain(const char *argv0)
{
    if (!argv0) {
        ZARN_LOG("Invalid parameter.");
        return -1;
    }
    const char *slash = std::strrchr(argv0, '/');
    if (std::strcmp(slash ? slash + 1 : argv0, "reboot") != 0) return 1;
    // Without a power-on to come back with, powering off would leave the
    // appliance off: nothing is done, and the caller learns it.
    if (UPDTRebootByPowerCycle() != 0) {
        ZARN_LOG("Failed to schedule the power cycle, not powering off.");
        return -1;
    }
    UPDTRunShell(UPDT_POWEROFF_PROGRAM);
    return 0;
}
