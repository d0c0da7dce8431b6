#include "updater_rungroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <mntent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "updater_base.h"
#include "updater_paths.h"
#include "updater_seams.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

// How long the processes of a group, once killed, may take to be gone: one
// stuck in the kernel (a device that does not answer) holds the group.
constexpr int kEndRounds = 3000;
constexpr std::chrono::milliseconds kEndPause{10};
constexpr char kCgroupPrefix[] = "zarnupdate.";

pid_t gJoin = 0;

bool ReadText(const std::string &path, std::string &text)
{
    zarn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    text.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool WriteText(const std::string &path, const std::string &text)
{
    zarn::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Record(const std::string &what)
{
    const std::string line = what + "\n";
    if (ZARNLIBCStatusFileReplace(UPDT_RUN_GROUP_RECORD, line.data(), line.size(), 0600, nullptr) == 0) return true;
    ZARN_LOG("failed to write %s [%m]", UPDT_RUN_GROUP_RECORD);
    return false;
}

void Unrecord() { ::unlink(UPDT_RUN_GROUP_RECORD); }

// The cgroup2 mount point in our mount table, or empty.
std::string Cgroup2Mount()
{
    zarn::UniqueFile table(::setmntent("/proc/self/mounts", "re"));
    mntent ent{};
    char line[4096];
    while (table && ::getmntent_r(table.get(), &ent, line, sizeof line))
        if (std::strcmp(ent.mnt_type, "cgroup2") == 0 && ent.mnt_dir[0] == '/' && ent.mnt_dir[1] != '\0')
            return ent.mnt_dir;
    return {};
}

// Our own cgroup below the cgroup2 mount ("" for its root), or "?" when
// unknown.
std::string OwnCgroup()
{
    std::string text;
    if (!ReadText("/proc/self/cgroup", text)) return "?";
    const size_t at = text.rfind("0::", 0) == 0 ? 0 : text.find("\n0::");
    if (at == std::string::npos) return "?";
    const size_t from = at == 0 ? 3 : at + 4;
    std::string path = text.substr(from, text.find('\n', from) - from);
    if (path.empty() || path[0] != '/') return "?";
    if (path == "/") path.clear();
    return path;
}

// A cgroup of a run of ours (the record names no other).
bool IsRunCgroup(const std::string &path)
{
    const size_t slash = path.rfind('/');
    struct statfs fs{};
    return slash != std::string::npos && path.compare(slash + 1, sizeof kCgroupPrefix - 1, kCgroupPrefix) == 0 &&
           ::statfs(path.c_str(), &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
}

bool Populated(const std::string &cgroup)
{
    std::string events;
    return ReadText(cgroup + "/cgroup.events", events) && events.find("populated 1") != std::string::npos;
}

// Kills every process of the cgroup at once and waits for them to be gone.
bool EndCgroup(const std::string &cgroup)
{
    if (!Populated(cgroup)) return true;
    WriteText(cgroup + "/cgroup.kill", "1");
    for (int i = 0; i < kEndRounds && Populated(cgroup); ++i) UPDTSleep(kEndPause);
    return !Populated(cgroup);
}

struct ProcInfo {
    char state = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    unsigned long long start = 0; // clock ticks after boot
};

bool ReadProc(pid_t pid, ProcInfo &p)
{
    std::string stat;
    if (!ReadText("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    // From the state on: state ppid pgrp session tty tpgid flags ... starttime (the 20th).
    unsigned long long field[20] = {};
    char state = 0;
    const char *s = stat.c_str() + paren + 1;
    int n = 0;
    if (std::sscanf(s, " %c%n", &state, &n) != 1) return false;
    s += n;
    for (int i = 1; i < 20; ++i) {
        char *end = nullptr;
        field[i] = std::strtoull(s, &end, 10);
        if (end == s) return false;
        s = end;
    }
    p.state = state;
    p.ppid = static_cast<pid_t>(field[1]);
    p.pgrp = static_cast<pid_t>(field[2]);
    p.start = field[19];
    return true;
}

bool Alive(const ProcInfo &p) { return p.state != 'Z' && p.state != 'X'; }

struct Proc {
    pid_t pid;
    ProcInfo info;
};

std::vector<Proc> LiveProcesses()
{
    std::vector<Proc> all;
    zarn::UniqueDir proc(::opendir("/proc"));
    while (const struct dirent *e = proc ? ::readdir(proc.get()) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        ProcInfo p;
        if (pid > 0 && ReadProc(pid, p) && Alive(p)) all.push_back({pid, p});
    }
    return all;
}

// The live processes of process group pgid and every live process they
// started, in whatever group or session it went on (as long as its parent
// lives, the chain leads to the group).
std::vector<Proc> GroupAndDescendants(pid_t pgid)
{
    const std::vector<Proc> all = LiveProcesses();
    std::set<pid_t> in;
    for (const Proc &p : all)
        if (p.info.pgrp == pgid) in.insert(p.pid);
    for (bool grown = !in.empty(); grown;) {
        grown = false;
        for (const Proc &p : all)
            if (!in.count(p.pid) && in.count(p.info.ppid)) grown = in.insert(p.pid).second;
    }
    std::vector<Proc> found;
    for (const Proc &p : all)
        if (in.count(p.pid)) found.push_back(p);
    return found;
}

bool Same(const Proc &a, const Proc &b) { return a.pid == b.pid && a.info.start == b.info.start; }

// Stops the group and what it started until no new process turns up (a
// stopped process makes none), then kills them all: none is missed by a
// fork or by the death of a parent meanwhile. Whether anyone but except
// was there.
bool KillGroupAndDescendants(pid_t pgid, pid_t except)
{
    std::vector<Proc> stopped;
    for (int i = 0; i < kEndRounds; ++i) {
        bool more = false;
        for (const Proc &p : GroupAndDescendants(pgid)) {
            const auto seen = [&p](const Proc &s) { return Same(s, p); };
            if (p.pid == except || std::any_of(stopped.begin(), stopped.end(), seen)) continue;
            ::kill(p.pid, SIGSTOP);
            stopped.push_back(p);
            more = true;
        }
        if (!more) break;
    }
    for (const Proc &p : stopped) {
        ProcInfo now;
        if (ReadProc(p.pid, now) && now.start == p.info.start) ::kill(p.pid, SIGKILL);
    }
    return !stopped.empty();
}

// Waits until no process of the group but except is left, nor any it
// started that was still tied to it.
bool WaitGroupEnded(pid_t pgid, pid_t except)
{
    const auto left = [pgid, except] {
        const std::vector<Proc> found = GroupAndDescendants(pgid);
        return std::any_of(found.begin(), found.end(), [except](const Proc &p) { return p.pid != except; });
    };
    for (int i = 0; i < kEndRounds && left(); ++i) UPDTSleep(kEndPause);
    return !left();
}

#if defined(__x86_64__)
constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 kArch = 0;
#endif

// Keeps whatever we start in the process group pgid: a session or a group
// of its own is answered as made without being made (joining pgid is let
// be). A process tied to the group by nothing else would be lost to it
// once its parent died.
bool KeepInGroup(pid_t pgid)
{
    if (kArch == 0) return false;
    constexpr __u32 kArg1 = offsetof(seccomp_data, args) + sizeof(__u64) +
                            (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(__u32));
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setsid, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setpgid, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg1),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(pgid), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The guard's own name: a kill of the updater by its name leaves the guard
// to end the group.
constexpr char kGuardName[] = "updater-guard";

// The guard of the run's process group: it leads the group and, once the
// updater has ended, however it ended, kills the group (itself with it).
// While it lives no other group can take the group's id.
int Guard(pid_t updater)
{
    ::close_range(3, ~0u, 0); // nothing of the run's, the run lock above all, is held here
    ::prctl(PR_SET_NAME, kGuardName);
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    while (::getppid() == updater) {
        int sig = 0;
        ::sigwait(&term, &sig);
    }
    const pid_t self = ::getpid();
    KillGroupAndDescendants(self, self);
    WaitGroupEnded(self, self);
    ::kill(0, SIGKILL);
    return 0;
}

// Ends what a cgroup of an interrupted update holds and removes it.
bool EndInterruptedCgroup(const std::string &cgroup)
{
    if (Populated(cgroup)) {
        ZARN_LOG("ending what an interrupted update left running in %s", cgroup.c_str());
        if (!EndCgroup(cgroup)) {
            ZARN_LOG("what an interrupted update left running in %s does not end; no update beside it", cgroup.c_str());
            return false;
        }
    }
    if (::rmdir(cgroup.c_str()) != 0 && errno != ENOENT) ZARN_LOG("failed to remove %s [%m]", cgroup.c_str());
    return true;
}

bool ClearCgroup(const std::string &cgroup)
{
    if (!IsRunCgroup(cgroup)) {
        Unrecord();
        return true;
    }
    const std::string own = Cgroup2Mount() + OwnCgroup();
    if (own == cgroup || own.rfind(cgroup + "/", 0) == 0) {
        ZARN_LOG("this update runs inside %s, the group of an interrupted update; no update from there", cgroup.c_str());
        return false;
    }
    if (!EndInterruptedCgroup(cgroup)) return false;
    Unrecord();
    return true;
}

// The cgroups of runs beside the one we were started in, whether a record
// names them or not (a run killed before its record, a record moved away).
// Only root makes them there (one of another user's is none of ours), and
// while we hold the run lock no live run has one.
bool ClearUnrecordedCgroups()
{
    const std::string mount = Cgroup2Mount();
    const std::string own = OwnCgroup();
    if (mount.empty() || own == "?") return true;
    const std::string parent = mount + own;
    std::vector<std::string> found;
    zarn::UniqueDir dir(::opendir(parent.c_str()));
    while (const struct dirent *e = dir ? ::readdir(dir.get()) : nullptr)
        if (std::strncmp(e->d_name, kCgroupPrefix, sizeof kCgroupPrefix - 1) == 0)
            found.push_back(parent + "/" + e->d_name);
    for (const std::string &cgroup : found) {
        struct stat st{};
        if (::lstat(cgroup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || !IsRunCgroup(cgroup))
            continue;
        if (!EndInterruptedCgroup(cgroup)) return false;
    }
    return true;
}

bool ClearProcessGroup(pid_t pgid, unsigned long long start)
{
    if (pgid <= 1) {
        Unrecord();
        return true;
    }
    // While a process is in a group the kernel gives the group's id to no
    // new process: a group with members is the dead run's, its guard alive
    // or not. Only a process that holds the id since another start leads
    // a group of someone else's.
    ProcInfo leader;
    if (ReadProc(pgid, leader) && leader.start != start) {
        if (leader.pgrp == pgid)
            ZARN_LOG("process group %d of an interrupted update is others' now; left alone", pgid);
        Unrecord();
        return true;
    }
    const pid_t self = ::getpid();
    for (const Proc &p : GroupAndDescendants(pgid)) {
        if (p.pid != self) continue;
        ZARN_LOG("this update runs in process group %d, the group of an interrupted update; no update from there",
                 pgid);
        return false;
    }
    if (KillGroupAndDescendants(pgid, self))
        ZARN_LOG("ending what an interrupted update left running in process group %d", pgid);
    if (!WaitGroupEnded(pgid, self)) {
        ZARN_LOG("what an interrupted update left running in process group %d does not end; no update beside it",
                 pgid);
        return false;
    }
    Unrecord();
    return true;
}

bool ClearRecorded()
{
    char text[512];
    if (ZARNLIBCTrustedFileReadEx(UPDT_RUN_GROUP_RECORD, 0, ZARN_TRUST_OWNER_WRITE_ONLY, text, sizeof text) < 0)
        return true; // no run left a group, or what stands there is none of ours
    char path[sizeof text] = {};
    int pgid = 0;
    unsigned long long start = 0;
    if (std::sscanf(text, "cgroup %511s", path) == 1) return ClearCgroup(path);
    if (std::sscanf(text, "pgrp %d %llu", &pgid, &start) == 2) return ClearProcessGroup(pgid, start);
    Unrecord();
    return true;
}

} // namespace

bool UPDTRunGroup::ClearEarlier() { return ClearRecorded() && ClearUnrecordedCgroups(); }

void UPDTRunGroup::Make()
{
    const std::string mount = Cgroup2Mount();
    const std::string own = OwnCgroup();
    if (!mount.empty() && own != "?") {
        std::string made = mount + own + "/" + kCgroupPrefix + "XXXXXX";
        if (::mkdtemp(made.data())) {
            // Recorded before we move in: a run killed between the two leaves
            // an empty group to remove.
            if (::access((made + "/cgroup.kill").c_str(), F_OK) == 0 && Record("cgroup " + made) &&
                WriteText(made + "/cgroup.procs", "0")) {
                cgroup_ = made;
                return;
            }
            ::rmdir(made.c_str());
            Unrecord();
        }
    }
    const pid_t updater = ::getpid();
    guard_ = zarn::Child::ForkMayOutlive([updater] { return Guard(updater); });
    if (!guard_) {
        ZARN_LOG("no group for the processes of this update");
        return;
    }
    const pid_t group = guard_.pid();
    ::setpgid(group, group); // the group is there before any program joins it
    ProcInfo p;
    if (!ReadProc(group, p) || p.pgrp != group || !Record("pgrp " + std::to_string(group) + " " + std::to_string(p.start))) {
        ZARN_LOG("no group for the processes of this update");
        guard_ = zarn::Child();
        return;
    }
    gJoin = group;
    if (!KeepInGroup(group)) ZARN_LOG("what this update starts may leave process group %d [%m]", group);
}

void UPDTRunGroup::End()
{
    if (!cgroup_.empty()) {
        const std::string made = std::exchange(cgroup_, std::string());
        // Out of the group first: its kill would take us with it.
        const std::string parent = made.substr(0, made.rfind('/'));
        if (!WriteText(parent + "/cgroup.procs", std::to_string(::getpid())) ||
            Cgroup2Mount() + OwnCgroup() == made) {
            ZARN_LOG("failed to leave %s [%m]", made.c_str());
            return; // the record stays: the next run ends what is left
        }
        if (Populated(made)) {
            ZARN_LOG("ending what this update left running in %s", made.c_str());
            if (!EndCgroup(made)) {
                ZARN_LOG("what this update left running in %s does not end", made.c_str());
                return;
            }
        }
        if (::rmdir(made.c_str()) != 0) {
            ZARN_LOG("failed to remove %s [%m]", made.c_str());
            return;
        }
        Unrecord();
        return;
    }
    if (!guard_) return;
    gJoin = 0;
    const pid_t group = guard_.pid();
    const std::vector<Proc> left = GroupAndDescendants(group);
    if (std::any_of(left.begin(), left.end(), [group](const Proc &p) { return p.pid != group; }))
        ZARN_LOG("ending what this update left running in process group %d", group);
    // The guard goes with the group; unwaited, it keeps the group's id ours
    // until the rest is gone.
    KillGroupAndDescendants(group, ::getpid());
    const bool ended = WaitGroupEnded(group, group);
    guard_.Wait();
    if (!ended) {
        ZARN_LOG("what this update left running in process group %d does not end", group);
        return;
    }
    Unrecord();
}

UPDTRunGroup::~UPDTRunGroup() { End(); }

pid_t UPDTRunGroupJoin() { return gJoin; }
