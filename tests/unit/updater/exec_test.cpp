// Commands through the shell and through argument vectors, and /tmp work files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"
#include "updater_exec.h"
#include "updater_util.h"

namespace {

using zarn::test::ReadFile;
using zarn::test::TempDir;

// Runs real programs and checks how their end is reported. UPDTExecute reduces an exit code, a
// signal or a null command to 0 or -1, while UPDTExecv returns the wait status, which
// UPDTExitStatus turns into an exit code. The remaining cases cover the text form of an argument
// vector, the sync command and the creation of a work file at a fixed /tmp path.
TEST(UpdtExecute, OnlyExitStatusZeroIsSuccess)
{
    EXPECT_EQ(UPDTExecute("exit 0"), 0);
    EXPECT_EQ(UPDTExecute("exit 3"), -1);
    EXPECT_EQ(UPDTExecute("kill -9 $$"), -1);
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

// The shell here is merely the program being run. It expands "$2" inside quotes and does not parse
// the result again, so the blank, semicolon and substitutions stay part of one file name.
TEST(UpdtExecv, ArgumentsReachTheProgramUnchangedByAnyShell)
{
    TempDir dir;
    const std::string odd = dir.Path("a b;$(touch x)`id`");
    const char *argv[] = {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "payload", odd.c_str(), nullptr};
    EXPECT_EQ(UPDTExecv(argv), 0);
    EXPECT_EQ(ReadFile(odd), "payload");
    EXPECT_NE(::access(dir.Path("x").c_str(), F_OK), 0);
}

TEST(UpdtExecv, ResultIsTheRawWaitStatus)
{
    const char *exit3[] = {"/bin/sh", "-c", "exit 3", nullptr};
    int raw = UPDTExecv(exit3);
    // The exit code sits in the second byte of a wait status: 3 becomes 768.
    EXPECT_EQ(raw, 3 << 8);
    EXPECT_EQ(UPDTExitStatus(raw), 3);
    const char *missing[] = {"/nonexistent/program", nullptr};
    EXPECT_EQ(UPDTExitStatus(UPDTExecv(missing)), 127);
    const char *relative[] = {"sh", "-c", "exit 0", nullptr};
    // A program without an absolute path is refused; there is no search through PATH.
    EXPECT_EQ(UPDTExecv(relative), -1);
    const char *killed[] = {"/bin/sh", "-c", "kill -9 $$", nullptr};
    EXPECT_EQ(UPDTExitStatus(UPDTExecv(killed)), -1);
}

TEST(UpdtExecv, OutputGoesToTheGivenDescriptor)
{
    TempDir dir;
    // O_CLOEXEC closes this descriptor in the new program, so the output has to go through a
    // duplicate without that flag.
    int fd = ::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const char *first[] = {"/bin/echo", "one", nullptr};
    const char *second[] = {"/bin/echo", "two", nullptr};
    EXPECT_EQ(UPDTExecv(first, fd), 0);
    EXPECT_EQ(UPDTExecv(second, fd), 0);
    ::close(fd);
    EXPECT_EQ(dir.Read("out"), "one\ntwo\n");
}

// While SIGCHLD is ignored the kernel discards a child's status and waiting fails. The call has to
// change the disposition for its own child and put the caller's back, which the second half
// checks.
TEST(UpdtExecv, ChildStatusSurvivesIgnoredSigchld)
{
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    const char *exit5[] = {"/bin/sh", "-c", "exit 5", nullptr};
    EXPECT_EQ(UPDTExitStatus(UPDTExecv(exit5)), 5);
    struct sigaction now{};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGCHLD, &old, nullptr);
}

TEST(ZarnSyncCmd, SyncWithoutDumpSucceeds) { EXPECT_EQ(ZARNSyncCmd(0), 0); }

TEST(UpdtArgvText, JoinsByBlanks)
{
    const char *argv[] = {"/bin/cp", "-f", "a", "b", nullptr};
    char buf[64];
    EXPECT_STREQ(UPDTArgvText(argv, buf, sizeof(buf)), "/bin/cp -f a b");
}

TEST(UpdtWorkFile, PlantedLinkIsReplacedNotFollowed)
{
    TempDir dir;
    dir.Write("victim", "keep");
    const std::string work = "/tmp/checksum.zarn.tmp";
    ::unlink(work.c_str());
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), work.c_str()), 0);
    int fd = UPDTWorkFileCreate(work.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(dir.Read("victim"), "keep");
    struct stat st{};
    // lstat examines the path itself, so a surviving link would not count as a regular file.
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(work), "new");
    // An old regular file starts empty too.
    fd = UPDTWorkFileCreate(work.c_str());
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ReadFile(work), "");
    ::unlink(work.c_str());
}

} // namespace
