// The owner of a child process: real children, forked and spawned.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "zarn/child.h"
#include "zarn/core.h"

namespace {

using zarn::Child;
using zarn::WaitStatus;
using zarn::test::TempDir;

// argv as the exec functions take it.
std::vector<char *> Argv(std::initializer_list<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return argv;
}

WaitStatus SpawnAndWait(std::initializer_list<const char *> args, const zarn::SpawnOptions &options = {})
{
    std::vector<char *> argv = Argv(args);
    Child child = Child::Spawn(argv[0], argv.data(), options);
    if (!child) return WaitStatus();
    return child.Wait();
}

// A process that is gone: no zombie of it is left for anybody to reap.
bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// What each kind of end reads as, through every accessor.
TEST(ChildWait, StatusOfEachEnd)
{
    struct Case {
        const char *name;
        WaitStatus st;
        bool ok, exited;
        int exit_status;
        bool signalled;
        int signal;
    };
    const Case cases[] = {
        {"success", SpawnAndWait({"/bin/sh", "-c", "exit 0"}), true, true, 0, false, 0},
        {"exit 3", SpawnAndWait({"/bin/sh", "-c", "exit 3"}), false, true, 3, false, 0},
        {"killed", SpawnAndWait({"/bin/sh", "-c", "kill -9 $$"}), false, false, -1, true, SIGKILL},
        {"cannot execute", SpawnAndWait({"/nonexistent/program"}), false, true, 127, false, 0},
        {"cannot execute, core status", SpawnAndWait({"/nonexistent/program"}, {.exec_failed = 255}), false, true,
         255, false, 0},
        {"forked body", Child::Fork([] { return 7; }).Wait(), false, true, 7, false, 0},
        {"forked with options", Child::ForkEx(ZARN_FORK_DEVNULL, [] { return 0; }).Wait(), true, true, 0, false, 0},
        {"forked body killed", Child::Fork([] { return ::raise(SIGTERM); }).Wait(), false, false, -1, true, SIGTERM},
        {"no child", Child().Wait(), false, false, -1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.st.ok(), c.ok);
        EXPECT_EQ(c.st.exited(), c.exited);
        EXPECT_EQ(c.st.exit_status(), c.exit_status);
        EXPECT_EQ(c.st.signalled(), c.signalled);
        EXPECT_EQ(c.st.signal(), c.signal);
    }
}

TEST(ChildWait, WaitedForOnce)
{
    Child child = Child::Fork([] { return 4; });
    ASSERT_TRUE(child);
    const pid_t pid = child.pid();
    EXPECT_EQ(child.Wait().exit_status(), 4);
    EXPECT_FALSE(child);
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(child.Wait().raw(), WaitStatus::kNoChild);
}

// An owner dropped before the wait ends its child and reaps it, also when
// the owner was moved first.
TEST(ChildWait, DroppedChildIsEndedAndReaped)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t pid;
    {
        Child first = Child::Fork([&] {
            [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
            for (;;) ::pause();
            return 0;
        });
        ASSERT_TRUE(first);
        pid = first.pid();
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1); // it runs
        Child second = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(second.pid(), pid);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Assigning over an owner ends the child it held.
TEST(ChildWait, AssignedOverChildIsEndedAndReaped)
{
    Child child = Child::Spawn("/bin/sleep", Argv({"sleep", "600"}).data());
    ASSERT_TRUE(child);
    const pid_t old = child.pid();
    child = Child::Fork([] { return 2; });
    EXPECT_TRUE(Gone(old));
    EXPECT_EQ(child.Wait().exit_status(), 2);
}

TEST(ChildWait, TryWaitSeesTheEndWithoutBlocking)
{
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    Child child = Child::Fork([&] {
        ::close(gate[1]);
        char c;
        return ::read(gate[0], &c, 1) == 0 ? 6 : 1;
    });
    ASSERT_TRUE(child);
    ::close(gate[0]);
    EXPECT_FALSE(child.TryWait().has_value()); // it waits for the gate
    EXPECT_TRUE(child);
    ::close(gate[1]);
    std::optional<WaitStatus> st;
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return (st = child.TryWait()).has_value(); }));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->exit_status(), 6);
    EXPECT_FALSE(child);
}

// A released child is neither ended nor reaped by its owner: it runs on and
// ends with its own status; a released program gets the caller's SIGCHLD
// set-up back, so the kernel reaps it as the caller chose.
TEST(ChildWait, ReleasedChildRunsOnAndEndsOnItsOwn)
{
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    pid_t pid;
    {
        Child child = Child::Fork([&] {
            ::close(gate[1]);
            char c;
            return ::read(gate[0], &c, 1) == 0 ? 6 : 1;
        });
        ASSERT_TRUE(child);
        const pid_t owned = child.pid();
        pid = std::move(child).Release();
        EXPECT_EQ(pid, owned);
        EXPECT_FALSE(child);
        EXPECT_EQ(std::move(child).Release(), -1);
    }
    ::close(gate[0]);
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "still running, still ours to wait for";
    ::close(gate[1]);
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 6);

    struct sigaction ign{}, old{}, after{};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    zarn::SpawnOptions opts;
    opts.in_fd = in[0];
    Child cat = Child::Spawn("/bin/cat", Argv({"cat"}).data(), opts);
    ::close(in[0]);
    ASSERT_TRUE(cat);
    const pid_t cat_pid = std::move(cat).Release();
    ::sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::close(in[1]);
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return Gone(cat_pid); })) << "reaped by the kernel";
    ::sigaction(SIGCHLD, &old, nullptr);
}

// With SIGCHLD ignored or SA_NOCLDWAIT set, a spawned program's status still
// reaches the owner, and the caller's set-up is back once it was waited for;
// a forked child is left to the caller's set-up, and reaped all the same.
TEST(ChildWait, StatusSurvivesNoWaitAndIgnoredSigchld)
{
    struct Setup {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    const Setup setups[] = {{"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT}, {"SIG_IGN", SIG_IGN, 0}};
    for (const Setup &s : setups) {
        SCOPED_TRACE(s.name);
        struct sigaction act{}, old{}, after{};
        act.sa_handler = s.handler;
        act.sa_flags = s.flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &act, &old), 0);
        EXPECT_EQ(SpawnAndWait({"/bin/sh", "-c", "exit 5"}).exit_status(), 5);
        ::sigaction(SIGCHLD, nullptr, &after);
        Child forked = Child::Fork([] { return 3; });
        const pid_t pid = forked.pid();
        EXPECT_EQ(forked.Wait().raw(), WaitStatus::kNoChild);
        EXPECT_FALSE(forked);
        EXPECT_TRUE(Gone(pid));
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, s.flags & SA_NOCLDWAIT);
        EXPECT_EQ(after.sa_handler, s.handler);
        ::sigaction(SIGCHLD, &old, nullptr);
    }
}

// Standard streams from the given descriptors, the others on /dev/null, and
// any number of arguments.
TEST(ChildSpawn, StreamsAndArguments)
{
    TempDir dir;
    dir.Write("in", "from the input\n");
    zarn::UniqueFd in(::open(dir.Path("in").c_str(), O_RDONLY | O_CLOEXEC));
    zarn::UniqueFd out(::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(in && out);
    const std::string script = "cat; echo \"$#:$*\"; echo err >&2";
    const WaitStatus st =
        SpawnAndWait({"/bin/sh", "-c", script.c_str(), "sh", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
                     {.null_streams = 7, .in_fd = in.get(), .out_fd = out.get()});
    EXPECT_TRUE(st.ok()) << st.raw();
    EXPECT_EQ(dir.Read("out"), "from the input\n10:1 2 3 4 5 6 7 8 9 10\n");
}

// A program that joins a group stays in our session, asked for one of its
// own or not, and a write to the terminal from that group does not stop it.
TEST(ChildSpawn, JoinsTheGivenProcessGroupInPlaceOfASessionOfItsOwn)
{
    Child leader = Child::Fork([] {
        ::setpgid(0, 0);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(leader);
    ::setpgid(leader.pid(), leader.pid());
    TempDir dir;
    zarn::UniqueFd out(::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(out);
    const WaitStatus st =
        SpawnAndWait({"/bin/sh", "-c", "echo $(cut -d' ' -f5,6 /proc/$$/stat) $(sed -n 's/^SigIgn:\t//p' /proc/$$/status)"},
                     {.fork = ZARN_FORK_SETSID, .out_fd = out.get(), .pgid = leader.pid()});
    EXPECT_TRUE(st.ok()) << st.raw();
    unsigned long long ignored = 0;
    int pgrp = 0, session = 0;
    ASSERT_EQ(std::sscanf(dir.Read("out").c_str(), "%d %d %llx", &pgrp, &session, &ignored), 3) << dir.Read("out");
    EXPECT_EQ(pgrp, leader.pid());
    EXPECT_EQ(session, ::getsid(0));
    EXPECT_TRUE(ignored & (1ull << (SIGTTOU - 1)));
}

// A group the child cannot join is a failed start: the program does not
// run, in our group or any other, and the child is reaped.
TEST(ChildSpawn, GroupThatCannotBeJoinedIsAFailedStart)
{
    struct Case {
        const char *name;
        bool own_session; // the leader lives on in a session of its own; else it is gone
    };
    for (const Case &c : {Case{"GroupGone", false}, Case{"GroupOfAnotherSession", true}}) {
        SCOPED_TRACE(c.name);
        Child leader = Child::Fork([&] {
            if (c.own_session) ::setsid();
            else ::setpgid(0, 0);
            ::pause();
            return 0;
        });
        ASSERT_TRUE(leader);
        const pid_t group = leader.pid();
        if (c.own_session) {
            ASSERT_TRUE(zarn::test::WaitUntil([&] { return ::getsid(group) == group; }, std::chrono::seconds(60)));
        } else {
            ::setpgid(group, group);
            ::kill(group, SIGKILL);
            ASSERT_TRUE(leader.Wait().signalled());
        }
        TempDir dir;
        const std::string ran = dir.Path("ran");
        const std::string script = "echo $(cut -d' ' -f5 /proc/$$/stat) > " + ran;
        ZARNLIBCErrorSet(0, "", 0);
        errno = 0;
        Child child = Child::Spawn("/bin/sh", Argv({"/bin/sh", "-c", script.c_str()}).data(), {.pgid = group});
        const int err = errno;
        EXPECT_FALSE(child);
        EXPECT_EQ(err, EPERM);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_FORK);
        if (child) child.Wait();
        EXPECT_FALSE(std::filesystem::exists(ran)) << "ran in group " << dir.Read("ran");
        int status = 0;
        EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0) << "the child was not reaped";
    }
}

// The terminal stops no program of a joined group: in a session of its own
// with a pty as its controlling terminal, a process spawns programs into a
// group that is not the terminal's foreground, which read from it, write to
// it under TOSTOP, or change its modes. Each ends on its own: a read fails
// (EIO) rather than blocking or reading, the rest goes through.
TEST(ChildSpawn, TerminalStopsNoProgramOfAJoinedGroup)
{
    struct Case {
        const char *name;
        const char *script;
        int status;
    };
    const Case cases[] = {
        {"Read", "read x </dev/tty", 1},
        {"WriteUnderTostop", "echo out >/dev/tty", 0},
        {"ModeChange", "stty -echo </dev/tty", 0},
    };
    constexpr int kNotStarted = 90, kStopped = 100; // + the stopping signal
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zarn::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(master);
        ASSERT_EQ(::grantpt(master.get()), 0);
        ASSERT_EQ(::unlockpt(master.get()), 0);
        const std::string slave = ::ptsname(master.get());
        {
            zarn::UniqueFd tty(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            ASSERT_TRUE(tty);
            struct termios t{};
            ASSERT_EQ(::tcgetattr(tty.get(), &t), 0);
            t.c_lflag |= TOSTOP;
            ASSERT_EQ(::tcsetattr(tty.get(), TCSANOW, &t), 0);
        }
        // A read that the terminal let through would find a line, not block.
        ASSERT_EQ(::write(master.get(), "line\n", 5), 5);
        Child session = Child::Fork([&] {
            if (::setsid() < 0) return kNotStarted;
            zarn::UniqueFd tty(::open(slave.c_str(), O_RDWR | O_CLOEXEC)); // our controlling terminal now
            if (!tty || ::tcgetpgrp(tty.get()) != ::getpgrp()) return kNotStarted;
            Child leader = Child::Fork([] {
                ::setpgid(0, 0);
                ::pause();
                return 0;
            });
            if (!leader) return kNotStarted;
            ::setpgid(leader.pid(), leader.pid());
            Child program = Child::Spawn("/bin/sh", Argv({"/bin/sh", "-c", c.script}).data(), {.pgid = leader.pid()});
            if (!program) return kNotStarted;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WSTOPPED | WNOWAIT) != 0)
                return kNotStarted;
            if (info.si_code == CLD_STOPPED) return kStopped + info.si_status; // the owner kills it
            return program.Wait().exit_status();
        });
        ASSERT_TRUE(session);
        const WaitStatus st = session.Wait();
        ASSERT_TRUE(st.exited()) << st.raw();
        EXPECT_NE(st.exit_status(), kNotStarted);
        EXPECT_LT(st.exit_status(), kStopped) << "stopped by signal " << st.exit_status() - kStopped;
        EXPECT_EQ(st.exit_status(), c.status);
    }
}

TEST(ChildSpawn, DetachedOrOwnerSwitchedChildIsRefused)
{
    for (int option : {ZARN_FORK_DETACH, ZARN_EXEC_AS_OWNER}) {
        SCOPED_TRACE(option);
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_FALSE(Child::Spawn("/bin/true", Argv({"true"}).data(), {.fork = option}));
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    }
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_FALSE(Child::ForkEx(ZARN_FORK_DETACH, [] { return 0; }));
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

// The parent of a child is killed. A child made for a caller that waits for
// it is killed with it; one made to outlive it, double-forked or made by
// another thread runs on. The child tells its pid, then waits for its gate to
// close and ends with status 6: the gate is closed once its parent has been
// killed and reaped, when a child tied to it has had its SIGKILL already.
constexpr int kGate = 6;
constexpr int kReport = 7;
constexpr char kGatedScript[] = "echo $$ >&7; read x <&6; exit 6";
constexpr int kRanOn = 6;

int GatedBody()
{
    char pid[24];
    const int n = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
    if (::write(kReport, pid, static_cast<size_t>(n)) != n) return 1;
    char c;
    while (::read(kGate, &c, 1) > 0) {
    }
    return kRanOn;
}

[[noreturn]] void StayParent()
{
    for (;;) ::pause();
}

struct Orphaned {
    const char *name;
    // Run in the parent with the shell to start: starts the gated child
    // and stays (returns only when it could not).
    std::function<void(const char *sh)> start;
    bool killed;         // the child ends with its parent
    bool owned = false;  // the shell belongs to an unprivileged user (switched to)
};

void PrintTo(const Orphaned &c, std::ostream *os) { *os << c.name; }

std::vector<Orphaned> OrphanedCases()
{
    return {
        {"Fork", [](const char *) { if (Child c = Child::Fork(GatedBody)) StayParent(); }, true},
        {"ForkEx", [](const char *) { if (Child c = Child::ForkEx(ZARN_FORK_SETSID, GatedBody)) StayParent(); },
         true},
        {"Spawn",
         [](const char *sh) {
             std::vector<char *> argv = Argv({sh, "-c", kGatedScript});
             if (Child c = Child::Spawn(sh, argv.data())) StayParent();
         },
         true},
        {"Execl", [](const char *sh) { ZARNLIBCExecl(sh, 0, "-c", kGatedScript, static_cast<char *>(nullptr)); },
         true},
        {"ExeclAsTheProgramsOwner",
         [](const char *sh) { ZARNLIBCExecl(sh, ZARN_EXEC_AS_OWNER, "-c", kGatedScript, static_cast<char *>(nullptr)); },
         true, true},
        {"ExecArgvWaiting",
         [](const char *sh) {
             std::vector<char *> argv = Argv({sh, "-c", kGatedScript});
             ZARNLIBCExecArgv(sh, argv.data(), 1);
         },
         true},
        {"Popen",
         [](const char *sh) {
             if (ZARNLIBCPopen(sh, "r", "-c", kGatedScript, static_cast<char *>(nullptr))) StayParent();
         },
         true},
        {"PopenAsTheProgramsOwner",
         [](const char *sh) {
             if (ZARNLIBCPopen(sh, "rp", "-c", kGatedScript, static_cast<char *>(nullptr))) StayParent();
         },
         true, true},
        {"ForkMayOutlive", [](const char *) { if (Child c = Child::ForkMayOutlive(GatedBody)) StayParent(); },
         false},
        {"ExecArgvDetached",
         [](const char *sh) {
             std::vector<char *> argv = Argv({sh, "-c", kGatedScript});
             if (ZARNLIBCExecArgv(sh, argv.data(), 0) == 0) StayParent();
         },
         false},
        {"ForkExDetached",
         [](const char *) {
             const pid_t pid = ZARNLIBCProcForkEx(ZARN_FORK_DETACH);
             if (pid == 0) ::_exit(GatedBody());
             if (pid > 0) StayParent();
         },
         false},
        // The kernel would kill it as the thread ends.
        {"ForkOfAThreadThatEnded",
         [](const char *) {
             Child c;
             std::thread([&] { c = Child::Fork(GatedBody); }).join();
             if (c) StayParent();
         },
         false},
    };
}

// fd onto target, open across an exec.
bool OnFd(int fd, int target)
{
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// The pid a child told through fd; 0 when it told none.
pid_t ToldPid(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line.empty() ? 0 : static_cast<pid_t>(std::stoi(line));
}

class ChildOfAKilledParent : public ::testing::TestWithParam<Orphaned> {};

TEST_P(ChildOfAKilledParent, EndsWithItUnlessMadeToOutliveIt)
{
    const Orphaned &c = GetParam();
    TempDir dir;
    std::string sh = "/bin/sh";
    if (c.owned) {
        // Switching to the owner clears the kernel's tie: it must come after.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
        sh = dir.Path("sh");
        std::filesystem::copy_file("/bin/sh", sh);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(sh.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(sh.c_str(), 0755), 0);
    }
    zarn::test::InReportingChild(
        [] { return true; },
        [&] {
            // The orphan becomes our child: its status is ours to read.
            ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
            int gate[2], report[2];
            ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
            const pid_t parent = ::fork();
            ASSERT_GE(parent, 0);
            if (parent == 0) {
                ::close(gate[1]);
                ::close(report[0]);
                if (OnFd(gate[0], kGate) && OnFd(report[1], kReport)) c.start(sh.c_str());
                ::_exit(99);
            }
            ::close(gate[0]);
            ::close(report[1]);
            const pid_t child = ToldPid(report[0]);
            ::close(report[0]);
            ::kill(parent, SIGKILL);
            int st = 0;
            ASSERT_EQ(::waitpid(parent, &st, 0), parent);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the parent ended before it was killed";
            ASSERT_GT(child, 0) << "no child was started";
            ::close(gate[1]);
            // A double fork's middle process may still be on its way out:
            // the child reaches us once it has gone.
            for (pid_t r; (r = ::waitpid(-1, &st, 0)) != child;)
                ASSERT_TRUE(r > 0 || errno == EINTR) << "the child never became ours: " << errno;
            if (c.killed)
                EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the child outlived its parent: " << st;
            else
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == kRanOn) << "the child did not run on: " << st;
        },
        std::chrono::seconds(60), std::source_location::current());
}

INSTANTIATE_TEST_SUITE_P(Starts, ChildOfAKilledParent, ::testing::ValuesIn(OrphanedCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
