// The boot-device lock as a process of the appliance sees it, what a local
// user can do to it, and the kernel's install count as the test counts it.
#ifndef ZARN_TEST_BOOT_LOCK_H
#define ZARN_TEST_BOOT_LOCK_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/wait.h"
#include "system/appliance.h"
#include "zarn/boot.h"
#include "zarn/owners.h"

namespace zarn::test {

// The lock semaphore's value (or, with GETNCNT, how many wait for it); -1
// when the set does not exist. For a body inside the appliance.
inline int BootLockValue(int what = GETVAL)
{
    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
    return id < 0 ? -1 : ::semctl(id, 0, what);
}

// Who may use the lock's set, who made and owns it, and its value; all -1
// when it does not exist.
struct BootSemState {
    int mode = -1, cuid = -1, uid = -1, value = -1;
    bool operator==(const BootSemState &) const = default;
    friend void PrintTo(const BootSemState &s, std::ostream *os)
    {
        *os << "mode=" << std::oct << s.mode << std::dec << " cuid=" << s.cuid << " uid=" << s.uid
            << " value=" << s.value;
    }
};
// Root's alone and free.
inline constexpr BootSemState kBootSemRootsAndFree{0600, 0, 0, 1};

// The lock's set now. For a body inside the appliance.
inline BootSemState BootSemNow()
{
    BootSemState s;
    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
    semid_ds ds{};
    if (id < 0 || ::semctl(id, 0, IPC_STAT, &ds) != 0) return s;
    s.mode = ds.sem_perm.mode & 0777;
    s.cuid = static_cast<int>(ds.sem_perm.cuid);
    s.uid = static_cast<int>(ds.sem_perm.uid);
    s.value = ::semctl(id, 0, GETVAL);
    return s;
}

// What a local user (uid 65534) does to the lock's set before root uses it
// again. All but the last begin with the set as earlier libraries left it:
// open to every user, free.
enum class BootSemTampering {
    kHoldsTheUnit,             // takes the unit and keeps it
    kSetsZero,                 // sets the value to 0 and ends
    kRaisesToTwo,              // sets the value to 2 and ends
    kMakesItFirst,             // makes the set itself (value 0) before anyone else
    kHoldsTheUnitThenWaitsInSu, // takes the unit, then waits in su for a password
    kSetsZeroThenWaitsInSu,     // sets the value to 0, then waits in su for a password
};

// The uids (real, effective, saved, file system) of a process, as
// /proc/<pid>/status gives them; "" when it is gone.
inline std::string ProcessUids(pid_t pid)
{
    zarn::UniqueFile in(std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re"));
    char line[256];
    while (in && std::fgets(line, sizeof line, in.get()))
        if (std::strncmp(line, "Uid:", 4) == 0) {
            std::string uids;
            for (const char *p = line + 4; *p && *p != '\n'; ++p) uids += *p == '\t' ? ' ' : *p;
            return uids.substr(uids.find_first_not_of(' '));
        }
    return "";
}

// The user's process execs the set-uid su, which waits for a password on
// a pipe that never ends: the same pid, effective uid 0, real uid 65534.
// What su says goes to said.
[[noreturn]] inline void WaitInSu(int said)
{
    int password[2];
    if (::pipe(password) != 0 || ::dup2(password[0], 0) != 0 || ::dup2(said, 1) != 1 || ::dup2(said, 2) != 2)
        ::_exit(4);
    ::execl("/bin/su", "su", "-c", "true", "root", nullptr);
    ::_exit(5);
}

// Does the tampering; a unit the user takes stays taken as long as the
// appliance lives. *user, when given, gets the pid of the user's process
// when it goes on (0 when it ended). For a body inside the appliance;
// false when it failed.
inline bool BootSemTamper(BootSemTampering how, pid_t *user_pid = nullptr)
{
    const bool in_su =
        how == BootSemTampering::kHoldsTheUnitThenWaitsInSu || how == BootSemTampering::kSetsZeroThenWaitsInSu;
    const bool holds = how == BootSemTampering::kHoldsTheUnit || how == BootSemTampering::kHoldsTheUnitThenWaitsInSu;
    const bool zero = how == BootSemTampering::kSetsZero || how == BootSemTampering::kSetsZeroThenWaitsInSu;
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0) return false;
    zarn::UniqueFd said_from(said[0]), said_to(said[1]);
    if (how != BootSemTampering::kMakesItFirst) {
        const int id = ::semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id < 0 || ::semctl(id, 0, SETVAL, 1) != 0) return false;
    }
    int done[2];
    if (::pipe2(done, O_CLOEXEC) != 0) return false;
    const pid_t user = ::fork();
    if (user == 0) {
        ::close(done[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const bool first = how == BootSemTampering::kMakesItFirst;
        const int id = ::semget(ZARN_BOOT_SEM_KEY, 1, first ? IPC_CREAT | IPC_EXCL | 0666 : 0666);
        if (id < 0) ::_exit(2);
        sembuf take{0, -1, SEM_UNDO};
        int rc = 0;
        if (holds) rc = ::semop(id, &take, 1);
        if (zero) rc = ::semctl(id, 0, SETVAL, 0);
        if (how == BootSemTampering::kRaisesToTwo) rc = ::semctl(id, 0, SETVAL, 2);
        if (rc != 0 || ::write(done[1], "k", 1) != 1) ::_exit(3);
        // The kernel keeps the unit for this process across the exec.
        if (in_su) WaitInSu(said[1]);
        if (holds) ::execl("/bin/sleep", "sleep", "3600", nullptr);
        ::_exit(0);
    }
    ::close(done[1]);
    said_to.reset();
    char ok = 0;
    while (::read(done[0], &ok, 1) < 0 && errno == EINTR) {
    }
    ::close(done[0]);
    if (user_pid) *user_pid = holds || in_su ? user : 0;
    if (!holds && !in_su) {
        int st = 0;
        while (::waitpid(user, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (ok != 'k') return false;
    if (!in_su) return true;
    // Asked for the password: a prompt, not a line that tells why it ends.
    std::string prompt;
    for (char c; !prompt.ends_with(": ") && !prompt.ends_with("\n") && ::read(said_from.get(), &c, 1) == 1;)
        prompt += c;
    return prompt.ends_with(": ") && ProcessUids(user) == "65534 0 0 0";
}

// Kills a process of the appliance that is not the caller's child; back
// once it has ended. For a body inside the appliance.
inline bool EndProcess(pid_t pid)
{
    zarn::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!ended || ::kill(pid, SIGKILL) != 0) return false;
    pollfd p{ended.get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return (p.revents & POLLIN) != 0;
}

// Back once the clock is two seconds past the lock set's last change (its
// last semop or set, as its times tell them in whole seconds): a process
// started from then on started in a later second, whatever the fraction of
// the second the change was made in. false when there is no set. For a body
// inside the appliance.
inline bool PastTheBootSemsLastChange()
{
    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
    semid_ds ds{};
    if (id < 0 || ::semctl(id, 0, IPC_STAT, &ds) != 0) return false;
    const time_t last = ds.sem_otime > ds.sem_ctime ? ds.sem_otime : ds.sem_ctime;
    return WaitUntil([last] { return std::time(nullptr) >= last + 2; }, std::chrono::seconds(5));
}

// Starts a live root process (a long sleep) at pid, the pid of a process of
// the appliance that has ended and been waited for, as pids come round
// again: the appliance's PID namespace is told that the pid before it was
// the last one given. Its pid (pid, unless another process of the appliance
// was started in between), or -1. For a body inside the appliance; end it
// with EndProcess.
inline pid_t RootProcessAt(pid_t pid)
{
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0) return -1;
    zarn::UniqueFd said_from(said[0]), said_to(said[1]);
    const pid_t helper = ::fork();
    if (helper == 0) {
        // The appliance's /proc/sys/kernel is a directory of its own: the
        // kernel's is under it, in a mount namespace of the helper's own.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc/sys/kernel", MNT_DETACH) != 0)
            ::_exit(1);
        zarn::UniqueFd last(::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC));
        const std::string before = std::to_string(pid - 1);
        if (!last || ::write(last.get(), before.data(), before.size()) != static_cast<ssize_t>(before.size()))
            ::_exit(2);
        const pid_t root = ::fork();
        if (root == 0) {
            ::execl("/bin/sleep", "sleep", "3600", nullptr);
            ::_exit(3);
        }
        ::_exit(root > 0 && ::write(said_to.get(), &root, sizeof root) == sizeof root ? 0 : 4);
    }
    said_to.reset();
    pid_t root = -1;
    if (helper < 0 || ::read(said_from.get(), &root, sizeof root) != sizeof root) root = -1;
    int st = 0;
    while (helper > 0 && ::waitpid(helper, &st, 0) < 0 && errno == EINTR) {
    }
    return root;
}

// What a local user (uid 65534) plants, in a /run open to every user, at the
// names of root's note of a raised install count: the note's old name in /run
// itself and the name of the directory that holds it now. Shell lines for
// root: its own directories, or links to a file of root's that every user
// may read and write (a link needs no more).
inline constexpr const char kPlantDirectoriesAtTheNote[] =
    "chmod 1777 /run && setpriv --reuid=65534 --regid=65534 --clear-groups "
    "mkdir /run/zarn_install_flag.raised /run/zarn";
inline constexpr const char kLinkARootFileAtTheNote[] =
    "chmod 1777 /run && echo shared > /run/shared && chmod 0666 /run/shared && "
    "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c "
    "'ln /run/shared /run/zarn_install_flag.raised && ln /run/shared /run/zarn'";
// The same file linked at the directory's name, its first name then
// removed by root (a daemon's file at its end): one link, and still every
// user's to write.
inline constexpr const char kRootFileOthersMayWriteAtTheNote[] =
    "chmod 1777 /run && echo shared > /run/shared && chmod 0666 /run/shared && "
    "setpriv --reuid=65534 --regid=65534 --clear-groups ln /run/shared /run/zarn && rm /run/shared";

// The appliance kernel's install flag counts: each "1" written raises the
// count, each "0" lowers it; a plain file cannot. Here the flag is a FIFO
// that the test holds open and reads: every write of a process that has
// ended is in it, in order.
class InstallCounter {
public:
    explicit InstallCounter(const Appliance &box)
    {
        const std::string path = box.Path(ZARN_BOOT_INSTALL_FLAG);
        ::unlink(path.c_str());
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
        fd_.reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd_) throw std::runtime_error("open " + path);
    }
    // The count after everything written so far.
    int Count()
    {
        char buf[256];
        for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '1') ++count_;
                if (buf[i] == '0') --count_;
                written_ += buf[i];
            }
        }
        return count_;
    }
    // Every character written, for a failure's message.
    const std::string &written() const { return written_; }

private:
    zarn::UniqueFd fd_;
    int count_ = 0;
    std::string written_;
};

} // namespace zarn::test

#endif
