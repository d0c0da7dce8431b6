// Process functions: real children, real pipes, real pid files.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "support/child.h"
#include "proc/proc_internal.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "zarn/core.h"

namespace {

using zarn::test::TempDir;

// Bodies with option side effects run in a throw-away process.
using zarn::test::ChildOutput;

// Sends a child's report in one write. The result is dropped because a lost report shows up anyway
// when the parent compares the text.
void Say(int fd, const std::string &s) { [[maybe_unused]] ssize_t n = write(fd, s.data(), s.size()); }

// Polls for up to two seconds. It proves that the name exists, not that its contents are complete,
// so a writer has to rename a finished file into place or the reader has to wait for the contents
// too.
bool WaitForFile(const std::string &path)
{
    return zarn::test::WaitUntil([&] { return access(path.c_str(), F_OK) == 0; }, std::chrono::seconds(2));
}

// One program run with its expected return value and the error code it should leave behind.
struct ExitCase {
    const char *name;
    const char *path;
    const char *script;
    int want;
    int code; // error code after the call (0: untouched)
};

TEST(Execl, ExitStatusTable)
{
    // An exit code comes back as it is, and a program that cannot be started gives 255 without
    // setting an error. Death by a signal has no exit code, so it gives -1 and sets the error,
    // which tells it apart from the other rows.
    const ExitCase cases[] = {
        {"status 3", "/bin/sh", "exit 3", 3, 0},
        {"status 0", "/bin/sh", "exit 0", 0, 0},
        {"missing program", "/nonexistent/prog", "", 255, 0},
        {"killed by a signal", "/bin/sh", "kill -9 $$", -1, ZARN_E_EXTERNAL},
    };
    for (const auto &c : cases) {
        // Cleared before each call, so that a 0 afterwards means this call left the error alone
        // and not that an earlier row's code was overwritten.
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCExecl(c.path, 0, "-c", c.script, static_cast<char *>(nullptr)), c.want) << c.name;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.code) << c.name;
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCExec(c.path, "-c", c.script, nullptr, nullptr), c.want) << c.name;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.code) << c.name;
    }
}

TEST(Execl, ExecPassesFourArguments)
{
    TempDir dir;
    std::string out = dir.Path("args");
    // After -c and the script, sh takes the next arguments as $0 and $1. "a b" arriving whole in
    // $0 shows that arguments are passed on without being split at spaces.
    EXPECT_EQ(ZARNLIBCExec("/bin/sh", "-c", "echo \"$0\" > \"$1\"", "a b", out.c_str()), 0);
    EXPECT_EQ(dir.Read("args"), "a b\n");
}

// A SIGCHLD set up so that the kernel reaps children must not turn a child's
// status into a lost one, and the caller's set-up comes back afterwards.
TEST(Execl, StatusSurvivesNoWaitAndIgnoredSigchld)
{
    struct Setup {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    // Under either setting the kernel discards the status of a finished child, and a plain waitpid
    // would end with ECHILD instead of 3 or 5.
    const Setup setups[] = {{"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT}, {"SIG_IGN", SIG_IGN, 0}};
    for (const auto &s : setups) {
        struct sigaction act{}, old{}, after{};
        act.sa_handler = s.handler;
        act.sa_flags = s.flags;
        ASSERT_EQ(sigaction(SIGCHLD, &act, &old), 0);
        EXPECT_EQ(ZARNLIBCExecl("/bin/sh", 0, "-c", "exit 3", static_cast<char *>(nullptr)), 3) << s.name;
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 5"), nullptr};
        EXPECT_EQ(ZARNLIBCExecArgv("/bin/sh", argv, 1), 5) << s.name;
        // With a null new action, sigaction just reads the current one, so this sees what the two
        // calls left in place.
        sigaction(SIGCHLD, nullptr, &after);
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, s.flags & SA_NOCLDWAIT) << s.name;
        EXPECT_EQ(after.sa_handler, s.handler) << s.name;
        // The disposition belongs to the whole process; left changed, it would alter the next row
        // and the tests that follow.
        sigaction(SIGCHLD, &old, nullptr);
    }
}

TEST(Execl, ChildSeesCallersSigchldDisposition)
{
    TempDir dir;
    std::string out = dir.Path("sigign");
    struct sigaction act{}, old{};
    // An ignored signal stays ignored across exec while a handler does not, so SIG_IGN is the
    // setting a started program can show.
    act.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &act, &old);
    // The program copies its own status: its SigIgn mask must hold SIGCHLD.
    EXPECT_EQ(ZARNLIBCExecl("/bin/cp", 0, "/proc/self/status", out.c_str(), static_cast<char *>(nullptr)), 0);
    sigaction(SIGCHLD, &old, nullptr);
    std::string status = dir.Read("sigign");
    std::string line = status.substr(status.find("SigIgn:"));
    line = line.substr(0, line.find('\n'));
    ASSERT_FALSE(line.empty());
    // Skips the label and the blanks by stepping over any characters from that set. None of them
    // is a hexadecimal digit, so parsing starts at the first digit of the mask.
    unsigned long long mask = std::stoull(line.substr(line.find_first_not_of("SigIgn:\t ")), nullptr, 16);
    // Signal n is bit n - 1 in these masks. With SIGCHLD as 17, the bit is 1 << 16, or 0x10000.
    EXPECT_TRUE(mask & (1ull << (SIGCHLD - 1)));
}

// One option value with the state set up before the call and the shell condition that must hold
// inside the program.
struct ProgramCase {
    const char *name;
    int options;
    std::function<void()> before; // in the helper, before the call
    const char *check;            // shell test, run by the program
};

// The fork options as the started program sees them, one by one and in the
// combination the hooks use (which keeps descriptors above 2).
TEST(Execl, ProgramSeesEachForkOption)
{
    // Many options are paired with a 0x00 row that has the same setup and the opposite check, so a
    // pass shows that the option made the difference. The session checks read field 6 of
    // /proc/PID/stat, which is the session id; it equals the pid in a session leader.
    const ProgramCase cases[] = {
        {"0x80 priority 0", 0x80, [] { setpriority(PRIO_PROCESS, 0, 7); }, "[ \"$(nice)\" = 0 ]"},
        {"0x00 priority kept", 0x00, [] { setpriority(PRIO_PROCESS, 0, 7); }, "[ \"$(nice)\" = 7 ]"},
        {"0x08 only PATH", 0x08, [] { setenv("ZARN_EXTRA", "1", 1); setenv("PATH", "/usr/bin:/bin:/x", 1); },
         "[ -z \"${ZARN_EXTRA+set}\" ] && [ \"$PATH\" = /usr/bin:/bin:/x ]"},
        {"0x08 without PATH", 0x08, [] { setenv("ZARN_EXTRA", "1", 1); unsetenv("PATH"); },
         "[ -z \"${ZARN_EXTRA+set}\" ]"},
        {"0x00 environment kept", 0x00, [] { setenv("ZARN_EXTRA", "1", 1); }, "[ \"$ZARN_EXTRA\" = 1 ]"},
        {"0x01 /dev/null streams", 0x01, [] {},
         "[ \"$(readlink /proc/$$/fd/0)$(readlink /proc/$$/fd/1)$(readlink /proc/$$/fd/2)\" = "
         "/dev/null/dev/null/dev/null ]"},
        {"0x04 descriptors closed", 0x04, [] { dup2(open("/dev/null", O_RDONLY), 700); },
         "[ ! -e /proc/$$/fd/700 ]"},
        {"0x00 descriptors kept", 0x00, [] { dup2(open("/dev/null", O_RDONLY), 700); }, "[ -e /proc/$$/fd/700 ]"},
        {"0x20 new session", 0x20, [] {}, "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ]"},
        {"0x00 session kept", 0x00, [] {}, "set -- $(cat /proc/$$/stat); [ \"$6\" != $$ ]"},
        {"0x10 directory /", 0x10, [] { [[maybe_unused]] int r = chdir("/tmp"); }, "[ \"$(pwd)\" = / ]"},
        {"0x00 directory kept", 0x00, [] { [[maybe_unused]] int r = chdir("/tmp"); }, "[ \"$(pwd)\" = /tmp ]"},
        {"0xbb together", 0xbb,
         [] {
             // 0xbb is 0x80 + 0x20 + 0x10 + 0x08 + 0x02 + 0x01. It leaves out 0x04, so descriptor
             // 700 must survive, and 0x40, so the call still waits and returns the exit code.
             setpriority(PRIO_PROCESS, 0, 5);
             setenv("ZARN_EXTRA", "1", 1);
             dup2(open("/dev/null", O_RDONLY), 700);
         },
         "[ \"$(nice)\" = 0 ] && [ -z \"${ZARN_EXTRA+set}\" ] && [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
         "[ -e /proc/$$/fd/700 ] && [ \"$(pwd)\" = / ] && set -- $(cat /proc/$$/stat) && [ \"$6\" = $$ ]"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string verdict = dir.Path("verdict");
        // The verdict goes to a file named by $0, since with 0x01 the program's standard output is
        // /dev/null. The script ends with echo, so it exits with 0 for a bad verdict too; the file
        // has to be compared as well as the return code.
        const std::string script = std::string("if ") + c.check + "; then v=ok; else v=bad; fi; echo $v > \"$0\"";
        // The setup changes priority, environment, directory and descriptors for good, so it runs
        // in a helper process that ends with the row.
        std::string got = ChildOutput([&](int out) {
            c.before();
            const int rc = ZARNLIBCExecl("/bin/sh", c.options, "-c", script.c_str(), verdict.c_str(),
                                         static_cast<char *>(nullptr));
            Say(out, std::to_string(rc));
        });
        EXPECT_EQ(got, "0") << c.name;
        EXPECT_EQ(dir.Read("verdict"), "ok\n") << c.name;
    }
}

// The started program is not our child, and its streams are on /dev/null
// when it comes from the argument-vector form.
TEST(Execl, DetachedProgramIsNotOurChild)
{
    TempDir dir;
    const std::string flag = dir.Path("parent");
    // Writes under a temporary name and renames it, so the flag file appears with its line
    // complete and can be read as soon as WaitForFile sees it.
    const std::string script = "echo $PPID $(readlink /proc/$$/fd/1) > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
    // 0x41 joins 0x40, which detaches the program, with 0x01, which puts its streams on /dev/null.
    // The 0 says that it was started, not how it ended.
    EXPECT_EQ(ZARNLIBCExecl("/bin/sh", 0x41, "-c", script.c_str(), flag.c_str(), static_cast<char *>(nullptr)), 0);
    ASSERT_TRUE(WaitForFile(flag));
    std::string got = dir.Read("parent");
    // The first word is the program's parent pid. It must differ from ours, otherwise the program
    // would be a child that this process has to reap.
    EXPECT_NE(got.substr(0, got.find(' ')), std::to_string(getpid())) << got;
    EXPECT_NE(got.find("/dev/null"), std::string::npos) << got;

    const std::string flag2 = dir.Path("argv");
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                    const_cast<char *>(flag2.c_str()), nullptr};
    // A last argument of 0 starts the program detached, where 1 would wait for it. No option value
    // is passed here, yet the streams must still be on /dev/null.
    EXPECT_EQ(ZARNLIBCExecArgv("/bin/sh", argv, 0), 0);
    ASSERT_TRUE(WaitForFile(flag2));
    got = dir.Read("argv");
    EXPECT_NE(got.substr(0, got.find(' ')), std::to_string(getpid())) << got;
    EXPECT_NE(got.find("/dev/null"), std::string::npos) << got;
}

// The program starts with the caller's blocked signals, none of its
// handlers, and the caller's errno is left alone.
TEST(Execl, ProgramGetsTheCallersSignalMask)
{
    std::string got = ChildOutput([](int out) {
        // SIGUSR1 is blocked and SIGUSR2 gets a handler, so each of the two masks read below has
        // one signal that could show up in it.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        struct sigaction act{};
        act.sa_handler = [](int) {};
        sigaction(SIGUSR2, &act, nullptr);
        TempDir dir;
        const std::string status = dir.Path("status");
        // A value the system calls do not produce, so any errno leaking out of the start or the
        // wait would replace it visibly.
        errno = 1234;
        int rc = ZARNLIBCExecl("/bin/cp", 0, "/proc/self/status", status.c_str(), static_cast<char *>(nullptr));
        Say(out, std::to_string(rc) + " " + std::to_string(errno) + "\n");
        for (const char *key : {"SigBlk:", "SigCgt:"}) {
            std::string text = dir.Read("status");
            std::string line = text.substr(text.find(key));
            line = line.substr(0, line.find('\n'));
            // The label characters are skipped as a set. The B and C in the labels are capitals
            // while the kernel prints the mask in lower case, so no digit is lost.
            unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(std::string(key) + "\t ")),
                                                  nullptr, 16);
            Say(out, std::string(key) + (mask & (1ull << (SIGUSR1 - 1)) ? "usr1 " : "") +
                         (mask & (1ull << (SIGUSR2 - 1)) ? "usr2 " : "") +
                         (mask & (1ull << (SIGTERM - 1)) ? "term " : "") + "\n");
        }
        // The same check for a program that cannot be started: the failed exec must not show in
        // the caller's errno.
        errno = 0;
        ZARNLIBCExecl("/nonexistent/prog", 0, static_cast<char *>(nullptr));
        Say(out, "errno " + std::to_string(errno) + "\n");
    });
    // SigBlk holds usr1 because exec keeps the blocked mask. SigCgt names none of the three
    // because exec resets handlers to the default, so the SIGUSR2 handler is gone.
    EXPECT_EQ(got, "0 1234\nSigBlk:usr1 \nSigCgt:\nerrno 0\n");
}

// The caught signals as the start reads them, whatever the command name.
TEST(Execl, CaughtSignalsAreReadFromTheProcessStatus)
{
    // Spaces and parentheses in a command name upset a parser that splits on them, as
    // /proc/PID/stat puts the name in parentheses. All three names fit the 15 characters the
    // kernel keeps.
    for (const char *name : {"plain", "a) b (c) d", ")"}) {
        std::string got = ChildOutput([&](int out) {
            prctl(PR_SET_NAME, name);
            struct sigaction act{};
            act.sa_handler = [](int) {};
            sigaction(SIGUSR2, &act, nullptr);
            sigaction(SIGRTMIN + 3, &act, nullptr);
            // An ignored signal is not a caught one, so SIGUSR1 must stay out of the mask although
            // its disposition was changed.
            act.sa_handler = SIG_IGN;
            sigaction(SIGUSR1, &act, nullptr);
            unsigned long long mask = 0;
            if (!zarn::proc::CaughtSignals(mask)) return Say(out, "unread");
            // The real-time signal checks the upper half of the 64-bit mask: with SIGRTMIN as 34
            // its bit is 36, which a 32-bit mask would lose.
            const unsigned long long want = 1ull << (SIGUSR2 - 1) | 1ull << (SIGRTMIN + 3 - 1);
            // The runtime may catch signals of its own; ours must be there.
            Say(out, (mask & want) == want && !(mask & (1ull << (SIGUSR1 - 1))) ? "ok" : std::to_string(mask));
        });
        EXPECT_EQ(got, "ok") << name;
    }
}

TEST(ExecArgv, WaitsOrStartsDetached)
{
    char *fail[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"), nullptr};
    EXPECT_EQ(ZARNLIBCExecArgv("/bin/sh", fail, 1), 3);
    // Waiting gives the same results as the variadic form: the exit code, 255 for a program that
    // cannot be started and -1 for one killed by a signal.
    char *none[] = {const_cast<char *>("nope"), nullptr};
    EXPECT_EQ(ZARNLIBCExecArgv("/nonexistent/prog", none, 1), 255);
    char *killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("kill -9 $$"), nullptr};
    EXPECT_EQ(ZARNLIBCExecArgv("/bin/sh", killed, 1), -1);

    TempDir dir;
    std::string flag = dir.Path("ran");
    std::string script = "echo $PPID > " + flag;
    // The vector takes pointers to writable characters, which data() gives for a non-const string;
    // script must outlive the call.
    char *bg[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), script.data(), nullptr};
    EXPECT_EQ(ZARNLIBCExecArgv("/bin/sh", bg, 0), 0);
    ASSERT_TRUE(WaitForFile(flag));
}

// Like ProgramCase, but the check is a function run in the forked child itself, as no program is
// started.
struct OptionCase {
    const char *name;
    int options;
    std::function<void()> before; // in the helper, before the fork
    std::function<bool()> check;  // in the child
};

TEST(ProcForkEx, EachOptionSeenInsideTheChild)
{
    // Static, so the lambdas can use it without a capture. The child gets the value by fork, and
    // the 0x04 check uses it to make sure that 700 really was open before it was closed.
    static int highFd = -1;
    const OptionCase cases[] = {
        {"0x80 priority 0", 0x80, [] { setpriority(PRIO_PROCESS, 0, 7); },
         [] { return getpriority(PRIO_PROCESS, 0) == 0; }},
        {"0x08 only PATH", 0x08, [] { setenv("ZARN_EXTRA", "1", 1); setenv("PATH", "/x:/y", 1); },
         [] {
             // Counts the whole environment: just one entry may be left, and it must be the PATH
             // set before the fork, unchanged.
             int n = 0;
             for (char **e = environ; *e; ++e) ++n;
             const char *p = getenv("PATH");
             return n == 1 && p && std::string(p) == "/x:/y";
         }},
        {"0x01 /dev/null streams", 0x01, [] {},
         [] {
             // Compares the device number behind each descriptor with that of /dev/null, so it
             // does not matter how the stream was opened.
             struct stat null{}, s{};
             stat("/dev/null", &null);
             for (int fd = 0; fd < 3; ++fd)
                 if (fstat(fd, &s) != 0 || s.st_rdev != null.st_rdev || !S_ISCHR(s.st_mode)) return false;
             return true;
         }},
        {"0x04 descriptors closed", 0x04, [] { highFd = dup2(open("/dev/null", O_RDONLY), 700); },
         [] { return highFd == 700 && fcntl(700, F_GETFD) < 0 && errno == EBADF; }},
        {"0x00 descriptors kept", 0x00, [] { highFd = dup2(open("/dev/null", O_RDONLY), 700); },
         [] { return fcntl(700, F_GETFD) >= 0; }},
        {"0x20 new session", 0x20, [] {}, [] { return getsid(0) == getpid(); }},
        {"0x10 directory /", 0x10, [] { [[maybe_unused]] int r = chdir("/tmp"); },
         [] {
             char buf[64];
             return getcwd(buf, sizeof buf) && std::string(buf) == "/";
         }},
    };
    for (const auto &c : cases) {
        std::string got = ChildOutput([&](int out) {
            c.before();
            // A second descriptor for the report, taken before the fork so that the child inherits
            // it.
            int keep = dup(out);
            pid_t pid = ZARNLIBCProcForkEx(c.options);
            if (pid == 0) {
                // The report goes through a descriptor below 700 that 0x04 may close.
                bool ok = c.check();
                int fd = keep;
                // When the option has closed the report descriptor too, the verdict travels as
                // exit code 10 or 11, and the parent turns it back into text below. Otherwise the
                // child writes it and exits with 0, so the verdict is reported once.
                if (fcntl(fd, F_GETFD) < 0) _exit(ok ? 10 : 11);
                Say(fd, ok ? "ok" : "bad");
                _exit(0);
            }
            close(keep);
            int st = 0;
            waitpid(pid, &st, 0);
            if (WIFEXITED(st) && WEXITSTATUS(st) == 10) Say(out, "ok");
            if (WIFEXITED(st) && WEXITSTATUS(st) == 11) Say(out, "bad");
        });
        EXPECT_EQ(got, "ok") << c.name;
    }
}

TEST(ProcForkEx, DoubleForkReturnsOneAndGrandchildRuns)
{
    TempDir dir;
    std::string flag = dir.Path("grandchild");
    pid_t me = getpid();
    // With 0x40 the caller gets 1 instead of a pid, and 0 is returned in the grandchild. There is
    // no pid to wait for, hence the flag file.
    pid_t r = ZARNLIBCProcForkEx(0x40);
    if (r == 0) {
        // Not our child any more: the middle process is gone.
        FILE *f = fopen(flag.c_str(), "w");
        if (f) {
            // Writes 1 when the parent is some process other than the test, which is the point of
            // the double fork.
            fprintf(f, "%d", getppid() != me ? 1 : 0);
            fclose(f);
        }
        // Ends at once without returning into the test runner, which would otherwise go on running
        // tests in this copy as well.
        _exit(0);
    }
    EXPECT_EQ(r, 1);
    ASSERT_TRUE(WaitForFile(flag));
    // fopen creates the file empty, and the digit reaches it when fclose flushes. The file can
    // therefore exist for a moment without contents.
    zarn::test::WaitUntil([&] { return !dir.Read("grandchild").empty(); }, std::chrono::seconds(1));
    EXPECT_EQ(dir.Read("grandchild"), "1");
}

TEST(ProcFork, BufferedOutputIsWrittenOnce)
{
    TempDir dir;
    for (int useEx = 0; useEx < 2; ++useEx) {
        std::string path = dir.Path("out" + std::to_string(useEx));
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("once", f); // still in the buffer
        // A fork copies unwritten stdio buffers. If "once" were still pending in both processes,
        // the child's fflush and the parent's fclose would each write it and the file would hold
        // "onceonce".
        pid_t pid = useEx ? ZARNLIBCProcForkEx(0) : ZARNLIBCProcFork();
        if (pid == 0) {
            fflush(f);
            // Skips the stdio clean-up at exit, so that the explicit fflush is the child's one
            // chance to write the text.
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        waitpid(pid, nullptr, 0);
        fclose(f);
        EXPECT_EQ(zarn::test::ReadFile(path), "once") << useEx;
    }
}

TEST(ProcFork, ChildStreamsOnDevNull)
{
    std::string got = ChildOutput([](int out) {
        pid_t pid = ZARNLIBCProcFork();
        if (pid == 0) {
            struct stat null{}, s{};
            stat("/dev/null", &null);
            bool ok = true;
            // The report descriptor is separate from 0, 1 and 2, so the verdict still gets out
            // after those have been moved to /dev/null.
            for (int fd = 0; fd < 3; ++fd) ok = ok && fstat(fd, &s) == 0 && s.st_rdev == null.st_rdev;
            Say(out, ok ? "ok" : "bad");
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
    });
    EXPECT_EQ(got, "ok");
}

// Reads until fread returns 0, which for a pipe means that the last writer has closed its end; it
// blocks as long as one still holds it open.
std::string ReadAll(FILE *f)
{
    std::string s;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

TEST(Popen, ReadModes)
{
    struct Case {
        const char *mode;
        const char *want;
    };
    // The program writes to both streams and the mode picks what arrives: plain r takes standard
    // output, B adds standard error, and E takes standard error alone. The small e changes nothing
    // in the data read; it concerns the descriptor flag.
    const Case cases[] = {{"r", "out\n"}, {"rB", "out\nerr\n"}, {"rE", "err\n"}, {"re", "out\n"}};
    for (const auto &c : cases) {
        FILE *f = ZARNLIBCPopen("/bin/sh", c.mode, "-c", "echo out; echo err >&2", static_cast<char *>(nullptr));
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(ReadAll(f), c.want) << c.mode;
        int st = ZARNLIBCPclose(f);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.mode;
    }
}

TEST(Popen, WriteModeFeedsStandardInput)
{
    TempDir dir;
    std::string out = dir.Path("in");
    // The path becomes $0 of the script. cat ends when the stream is closed, so ZARNLIBCPclose has
    // to close before it waits; the exit 4 shows that the status is that of the shell.
    FILE *f = ZARNLIBCPopen("/bin/sh", "w", "-c", "cat > \"$0\"; exit 4", out.c_str(), static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    fputs("hello\n", f);
    int st = ZARNLIBCPclose(f);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 4);
    EXPECT_EQ(dir.Read("in"), "hello\n");
}

TEST(Popen, BadModesAreRefused)
{
    // Covers both directions at once, an unknown letter, no direction at all, a repeated one and
    // an unknown letter after a valid direction.
    for (const char *mode : {"rw", "x", "", "rr", "wq"}) {
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCPopen("/bin/echo", mode, static_cast<char *>(nullptr)), nullptr) << mode;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM) << mode;
    }
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCPopen(nullptr, "r", static_cast<char *>(nullptr)), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

TEST(Popen, MissingProgramExits127)
{
    // The stream is opened even though the program cannot run. The failure shows up later, as end
    // of file and exit code 127, where the waiting calls give 255.
    FILE *f = ZARNLIBCPopen("/nonexistent/prog", "r", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "");
    int st = ZARNLIBCPclose(f);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 127);
}

TEST(Popen, ReaderClosingEarlyDoesNotHang)
{
    FILE *f = ZARNLIBCPopen("/usr/bin/yes", "r", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(ZARNLIBCProcFgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "y\n");
    // yes never stops by itself. Closing the read end makes its next write raise SIGPIPE, so the
    // close must come before the wait, and the signal must have its default action in the child.
    int st = ZARNLIBCPclose(f);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGPIPE);
}

TEST(Popen, CallersEndIsInheritableUnlessE)
{
    // cat waits for input, so both children stay alive until their streams are closed at the end.
    FILE *a = ZARNLIBCPopen("/bin/cat", "w", static_cast<char *>(nullptr));
    FILE *b = ZARNLIBCPopen("/bin/cat", "we", static_cast<char *>(nullptr));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fcntl(fileno(a), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fileno(b), F_GETFD) & FD_CLOEXEC, 0);
    // A later popen child does not keep the earlier stream open.
    std::string list = "/proc/self/fd/" + std::to_string(fileno(a));
    // /proc/self is the shell that runs the test, so this looks at the new child's own
    // descriptors. Had it inherited a's write end, closing a here would no longer give the first
    // cat its end of file.
    FILE *c = ZARNLIBCPopen("/bin/sh", "r", "-c", "test -e \"$0\" && echo open || echo closed", list.c_str(),
                            static_cast<char *>(nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ReadAll(c), "closed\n");
    ZARNLIBCPclose(c);
    ZARNLIBCPclose(a);
    ZARNLIBCPclose(b);
}

TEST(Pclose, ForeignStreamIsRefusedAndLeftOpen)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ZARNLIBCErrorSet(0, "", 0);
    // A stream that was not opened by ZARNLIBCPopen has no child to wait for. The refusal must
    // leave it usable, so the test still writes to it and closes it itself.
    EXPECT_EQ(ZARNLIBCPclose(f), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_WAIT);
    EXPECT_GE(fputs("still open", f), 0);
    EXPECT_EQ(fflush(f), 0);
    fclose(f);
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCPclose(nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

TEST(Pclose, LostStatusIsNoSuccess)
{
    FILE *f = ZARNLIBCPopen("/bin/true", "r", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    // Reads to end of file first, so the child has closed its output and is about to end when the
    // polling starts.
    ReadAll(f);
    // Somebody else reaps the child first.
    zarn::test::WaitUntil([] { return waitpid(-1, nullptr, WNOHANG) != 0; }, std::chrono::seconds(1));
    // With the status already taken, the result is unknown, so it must be -1 and not a 0 that
    // would read as a clean exit.
    EXPECT_EQ(ZARNLIBCPclose(f), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_WAIT);
}

TEST(PidFile, ContentsTable)
{
    TempDir dir;
    struct Case {
        const char *content;
        int want;
    };
    // Accepts a plain positive decimal number up to INT_MAX, with leading blanks or a final
    // newline. 2147483648 is one too many and gives 0, as do signs, trailing letters and an empty
    // file. A file that cannot be read gives -1, so the two cases stay apart.
    const Case cases[] = {
        {"123\n", 123}, {"  77", 77},     {"2147483647\n", INT_MAX}, {"abc", 0},        {"-1\n", 0},
        {"0\n", 0},     {"4294967295\n", 0}, {"2147483648", 0},      {"", 0},           {"12abc\n", 0},
        {"+5\n", 0},
    };
    for (const auto &c : cases) {
        dir.Write("pid", c.content);
        EXPECT_EQ(ZARNLIBCProcPidFileRead(dir.Path("pid").c_str()), c.want) << c.content;
    }
    EXPECT_EQ(ZARNLIBCProcPidFileRead(dir.Path("missing").c_str()), -1);
    EXPECT_EQ(ZARNLIBCProcPidFileRead(nullptr), -1);
}

TEST(PidFile, BadContentsSignalNobody)
{
    TempDir dir;
    // If "-1" reached kill(), SIGUSR1 would end this test process too.
    for (const char *bad : {"-1\n", "0\n", "4294967295\n", "junk\n"}) {
        dir.Write("pid", bad);
        ZARNLIBCErrorSet(0, "", 0);
        // kill() takes 0 as the caller's process group and -1 as every process it may signal.
        // 4294967295 becomes -1 when cut to 32 bits, so it belongs in this list.
        EXPECT_EQ(ZARNLIBCProcSignalByPidFile(dir.Path("pid").c_str(), SIGUSR1), -1) << bad;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN) << bad;
        EXPECT_EQ(ZARNLIBCProcPidFileAlive(dir.Path("pid").c_str()), 0) << bad;
    }
    ZARNLIBCErrorSet(0, "", 0);
    // The file still holds "junk" from the last round, which alone gives ZARN_E_OPEN.
    // ZARN_E_BAD_PARAM here shows that the signal number is judged first.
    EXPECT_EQ(ZARNLIBCProcSignalByPidFile(dir.Path("pid").c_str(), -3), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

TEST(PidFile, SignalReachesThePid)
{
    TempDir dir;
    pid_t child = fork();
    if (child == 0) {
        // Sleeps until a signal arrives; the SIGTERM sent through the pid file is what ends it.
        pause();
        _exit(0);
    }
    dir.Write("pid", std::to_string(child) + "\n");
    EXPECT_EQ(ZARNLIBCProcPidFileAlive(dir.Path("pid").c_str()), 1);
    EXPECT_EQ(ZARNLIBCProcSignalByPidFile(dir.Path("pid").c_str(), SIGTERM), 0);
    int st = 0;
    // Reaping matters for the last check: an unreaped child keeps its pid, and signal 0 would
    // still succeed on it.
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCProcSignalByPidFile(dir.Path("pid").c_str(), 0), -1); // gone now
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_SYSCALL);
}

TEST(ProcPidAlive, OnlyRealPids)
{
    EXPECT_EQ(ZARNLIBCProcPidAlive(getpid()), 1);
    EXPECT_EQ(ZARNLIBCProcPidAlive(1), 1);
    // Signal 0 sent to pid 0 or -1 would succeed, since those address groups of processes, so they
    // have to be refused before any kill().
    EXPECT_EQ(ZARNLIBCProcPidAlive(0), 0);
    EXPECT_EQ(ZARNLIBCProcPidAlive(-1), 0);
    // INT_MAX lies above the highest pid Linux gives out, so no process can have it.
    EXPECT_EQ(ZARNLIBCProcPidAlive(INT_MAX), 0);
}

TEST(ProcReadWrite, RetryWrappersKeepErrnoAndCheckArguments)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A marker value: the wrappers must leave errno as it was, on success and on failure alike.
    errno = 1234;
    EXPECT_EQ(ZARNLIBCProcWrite(p[1], "abc", 3), 3);
    EXPECT_EQ(errno, 1234);
    char buf[8] = {};
    EXPECT_EQ(ZARNLIBCProcRead(p[0], buf, sizeof buf), 3);
    EXPECT_EQ(errno, 1234);
    close(p[1]);
    // With the write end closed and the three bytes read, the pipe is at end of file, which is 0
    // and not an error.
    EXPECT_EQ(ZARNLIBCProcRead(p[0], buf, sizeof buf), 0);
    close(p[0]);
    errno = 1234;
    EXPECT_EQ(ZARNLIBCProcRead(p[0], buf, sizeof buf), -1); // closed
    EXPECT_EQ(errno, 1234);

    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCProcRead(-1, buf, 1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    // A length of zero is refused with -1, unlike plain write(); so are a null buffer and a line
    // buffer of size 0.
    EXPECT_EQ(ZARNLIBCProcWrite(1, buf, 0), -1);
    EXPECT_EQ(ZARNLIBCProcWrite(1, nullptr, 1), -1);
    EXPECT_EQ(ZARNLIBCProcFgets(buf, 0, stdin), nullptr);
    EXPECT_EQ(ZARNLIBCProcFgets(nullptr, 4, stdin), nullptr);
}

} // namespace

namespace {

// Two copies of sleep under a name no other process has.
class NamedSleepers : public ::testing::Test {
protected:
    void SetUp() override
    {
        chmod(dir_.path().c_str(), 0755);
        // The pid makes the name unique. The kernel's command name keeps 15 characters, so with
        // pid 12345 this 16-character name does not fit there; the program path and the first
        // argument hold it whole.
        name_ = "zarnpsprobe" + std::to_string(getpid());
        std::string prog = dir_.Path(name_);
        ASSERT_EQ(std::system(("cp /bin/sleep " + prog).c_str()), 0);
        for (pid_t &p : pids_) {
            p = fork();
            if (p == 0) {
                // The name is passed as the first argument too. The 30 seconds limit how long a
                // sleeper stays behind if the test process dies before TearDown.
                execl(prog.c_str(), name_.c_str(), "30", static_cast<char *>(nullptr));
                _exit(127);
            }
        }
        // Wait until both have exec'd.
        zarn::test::WaitUntil([&] { return ZARNLIBCProcPs(name_.c_str(), found_, 8) >= 2; }, std::chrono::seconds(1));
    }
    void TearDown() override
    {
        for (pid_t &p : pids_) {
            // Skips entries that were never started or are already gone. Without it, a failed
            // fork's -1 would make the kill below hit every process we may signal.
            if (p <= 0) continue;
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
            // Makes a second TearDown harmless: GoneProcessesAreNotFound calls it in its body and
            // the framework calls it again afterwards.
            p = -1;
        }
    }
    TempDir dir_;
    std::string name_;
    pid_t pids_[2] = {-1, -1};
    int found_[8] = {};
};

TEST_F(NamedSleepers, ProcPsFindsTheProcessesStarted)
{
    int got[8] = {};
    ASSERT_EQ(ZARNLIBCProcPs(name_.c_str(), got, 8), 2);
    // Compared as sets, so the test does not depend on the order in which the processes are found.
    std::set<int> want{pids_[0], pids_[1]}, have{got[0], got[1]};
    EXPECT_EQ(have, want);
    EXPECT_EQ(ZARNLIBCProcPs(name_.c_str(), got, 1), 1); // stops at max
    EXPECT_EQ(ZARNLIBCProcPs(name_.c_str(), nullptr, 0), 1); // null array: 1 at the first
    EXPECT_EQ(ZARNLIBCProcIsAlive(name_.c_str()), 1);
    EXPECT_EQ(ZARNLIBCProcNameMatch(pids_[0], name_.c_str()), 1);
    EXPECT_EQ(ZARNLIBCProcNameMatch(pids_[0], "no-such-name-zarn"), 0);
}

TEST_F(NamedSleepers, GoneProcessesAreNotFound)
{
    // Kills and reaps both sleepers early, so not even a zombie with the name is left for the
    // search.
    TearDown();
    int got[8] = {};
    EXPECT_EQ(ZARNLIBCProcPs(name_.c_str(), got, 8), 0);
    EXPECT_EQ(ZARNLIBCProcIsAlive(name_.c_str()), 0);
}

TEST(ProcPs, BadParameters)
{
    int got[2];
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCProcPs(nullptr, got, 2), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    // A size of 0 is an error when an array is given, whereas a null array with size 0 is the
    // valid question whether any process matches.
    EXPECT_EQ(ZARNLIBCProcPs("x", got, 0), -1);
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCProcIsAlive(nullptr), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNLIBCProcNotInDocker(getpid()), 1);
    EXPECT_EQ(ZARNLIBCProcNotInDocker(INT_MAX), 0); // no such process
}

} // namespace
