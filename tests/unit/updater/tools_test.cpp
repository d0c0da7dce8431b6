// The updater's tools: commands through the shell, argument vectors with and
// without fork options; fresh and installed files; manifest lines by path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/tempdir.h"
#include "zarn/owners.h"
#include "updater_files.h"
#include "updater_flush.h"
#include "updater_manifest.h"
#include "updater_run.h"
#include "zarn/core.h"

namespace {

using zarn::test::ReadFile;
using zarn::test::TempDir;

// UPDTExecute folds the failures into one value: an exit status of 3, a death by signal and a null
// command all come back as -1, so a caller cannot tell them apart.
TEST(UpdtExecute, OnlyExitStatusZeroIsSuccess)
{
    EXPECT_EQ(UPDTExecute("exit 0"), 0);
    EXPECT_EQ(UPDTExecute("exit 3"), -1);
    // $$ is the shell's own process ID, so the shell running the command dies by the signal and
    // leaves no exit status.
    EXPECT_EQ(UPDTExecute("kill -9 $$"), -1);
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

TEST(UpdtRunArgv, ArgumentsReachTheProgramUnchangedByAnyShell)
{
    TempDir dir;
    // The name holds a blank, a semicolon and two command substitutions. Parsed by a shell, it
    // would split or run them instead of naming one file.
    const std::string odd = dir.Path("a b;$(touch x)`id`");
    // The "sh" after the script becomes $0, so "payload" is $1 and the odd path is $2; the double
    // quotes keep each expansion in one piece.
    const char *argv[] = {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "payload", odd.c_str(), nullptr};
    EXPECT_EQ(UPDTRunArgv(argv).raw(), 0);
    EXPECT_EQ(ReadFile(odd), "payload");
    EXPECT_NE(::access(dir.Path("x").c_str(), F_OK), 0);
}

TEST(UpdtRunArgv, ResultIsTheRawWaitStatus)
{
    const char *exit3[] = {"/bin/sh", "-c", "exit 3", nullptr};
    const UPDTWaitStatus raw = UPDTRunArgv(exit3);
    // A wait status keeps the exit status in its second byte, so exit 3 reads as 3 << 8 = 768, and
    // exit_status() shifts it back to 3.
    EXPECT_EQ(raw.raw(), 3 << 8);
    EXPECT_EQ(raw.exit_status(), 3);
    const char *missing[] = {"/nonexistent/program", nullptr};
    // A program that cannot be executed reads as exit status 127, the number shells use for a
    // command not found.
    EXPECT_EQ(UPDTRunArgv(missing).exit_status(), 127);
    const char *relative[] = {"sh", "-c", "exit 0", nullptr};
    // The program needs an absolute path: a bare "sh" is refused with -1 and not looked up in
    // PATH.
    EXPECT_EQ(UPDTRunArgv(relative).raw(), -1);
    const char *killed[] = {"/bin/sh", "-c", "kill -9 $$", nullptr};
    // A child ended by a signal has no exit status, so the accessor answers -1, which no real exit
    // status (0 to 255) can equal.
    EXPECT_EQ(UPDTRunArgv(killed).exit_status(), -1);
}

// What each kind of end of a child reads as, through every accessor.
TEST(UpdtWaitStatus, AccessorsOfEachEnd)
{
    struct Case {
        const char *name;
        // Held without the closing null, which the loop below appends to its own copy.
        std::vector<const char *> argv;
        bool ok, exited;
        int exit_status;
        bool signalled;
        // 0 unless a signal ended the child.
        int signal;
    };
    const Case cases[] = {
        {"success", {"/bin/sh", "-c", "exit 0"}, true, true, 0, false, 0},
        {"exit 3", {"/bin/sh", "-c", "exit 3"}, false, true, 3, false, 0},
        {"killed", {"/bin/sh", "-c", "kill -9 $$"}, false, false, -1, true, SIGKILL},
        {"cannot execute", {"/nonexistent/program"}, false, true, 127, false, 0},
        {"no child", {"relative"}, false, false, -1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> argv = c.argv;
        argv.push_back(nullptr);
        const UPDTWaitStatus st = UPDTRunArgv(argv.data());
        EXPECT_EQ(st.ok(), c.ok);
        EXPECT_EQ(st.exited(), c.exited);
        EXPECT_EQ(st.exit_status(), c.exit_status);
        EXPECT_EQ(st.signalled(), c.signalled);
        EXPECT_EQ(st.signal(), c.signal);
    }
    // The core library's runner, used with fork options, reports only exit
    // statuses.
    const UPDTWaitStatus core = UPDTRunArgv({"/bin/sh", "-c", "exit 4"}, UPDT_RUN_HERE);
    // Exit statuses from that runner are put back into wait-status form, 4 << 8 = 1024, so the
    // same accessors can read them.
    EXPECT_EQ(core.raw(), 4 << 8);
    EXPECT_EQ(UPDTRunArgv({"/bin/sh", "-c", "kill -9 $$"}, UPDT_RUN_HERE).raw(),
              UPDTWaitStatus::kNoChild);
}

// Fork options change where the program runs, not how its end reads; the
// steps that keep the core library's exec result say so by core_exec.
TEST(UpdtRunArgv, OneConventionWhateverTheOptions)
{
    // "sh" is $0 and the words "1" to "10" are the arguments, so $# is 10. The script exits 0 only
    // if none was lost or added on the way.
    const std::vector<const char *> ten = {"/bin/sh", "-c", "[ \"$#\" = 10 ]", "sh", "1", "2", "3", "4", "5", "6",
                                           "7", "8", "9", "10"};
    struct Case {
        const char *name;
        UPDTRunOptions options;
        int missing; // exit status of a program that cannot be executed
        int killed;  // raw result of a program killed by SIGKILL
        int code;    // error record after the kill
    };
    const Case cases[] = {
        {"no options", {}, 127, SIGKILL, 0},
        {"fork options", {.fork = UPDT_FORK_HERE}, 127, SIGKILL, 0},
        {"fork options at root", {.fork = UPDT_FORK_AT_ROOT}, 127, SIGKILL, 0},
        {"core exec here", UPDT_RUN_HERE, 255, UPDTWaitStatus::kNoChild, ZARN_E_EXTERNAL},
        {"core exec at root", UPDT_RUN_AT_ROOT, 255, UPDTWaitStatus::kNoChild, ZARN_E_EXTERNAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UPDTRunArgv({"/nonexistent/program"}, c.options).exit_status(), c.missing);
        // Cleared first, so that the code read after the kill comes from this run and not from an
        // earlier case.
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(UPDTRunArgv({"/bin/sh", "-c", "kill -9 $$"}, c.options).raw(), c.killed);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.code);
        // The pointer form needs the closing null that the braced calls above do without; both
        // forms are tried with each set of options.
        std::vector<const char *> argv = ten;
        argv.push_back(nullptr);
        EXPECT_TRUE(UPDTRunArgv(argv.data(), c.options).ok());
    }
}

TEST(UpdtRunArgv, OutputGoesToTheGivenDescriptor)
{
    TempDir dir;
    // Both runs write through this one descriptor, so the first must leave it open in the parent.
    // O_CLOEXEC closes the descriptor itself at exec; the program's output therefore has to arrive
    // through a duplicate.
    int fd = ::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const char *first[] = {"/bin/echo", "one", nullptr};
    const char *second[] = {"/bin/echo", "two", nullptr};
    EXPECT_EQ(UPDTRunArgv(first, {.out_fd = fd}).raw(), 0);
    EXPECT_EQ(UPDTRunArgv(second, {.out_fd = fd}).raw(), 0);
    ::close(fd);
    EXPECT_EQ(dir.Read("out"), "one\ntwo\n");
}

TEST(UpdtRunArgv, ChildStatusSurvivesIgnoredSigchld)
{
    struct sigaction ign{}, old{};
    // While SIGCHLD is ignored, the kernel discards the status of a child that ends and waitpid()
    // fails with ECHILD. The 5 below would be lost if the runner did not guard against that.
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    const char *exit5[] = {"/bin/sh", "-c", "exit 5", nullptr};
    EXPECT_EQ(UPDTRunArgv(exit5).exit_status(), 5);
    struct sigaction now{};
    ::sigaction(SIGCHLD, nullptr, &now);
    // The caller's own setting must stand again after the run.
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGCHLD, &old, nullptr);
}

TEST(ZarnSyncCmd, SyncWithoutDumpSucceeds) { EXPECT_EQ(ZARNSyncCmd(0), 0); }

TEST(UpdtArgvText, JoinsByBlanks)
{
    const char *argv[] = {"/bin/cp", "-f", "a", "b", nullptr};
    char buf[64];
    // The null ends the vector and adds nothing to the text, not even a trailing blank.
    EXPECT_STREQ(UPDTArgvText(argv, buf, sizeof(buf)), "/bin/cp -f a b");
}

TEST(UpdtFreshFile, PlantedLinkIsReplacedNotFollowed)
{
    TempDir dir;
    dir.Write("victim", "keep");
    // The name is fixed, so a leftover must go first: symlink() fails with EEXIST when the name is
    // taken.
    const std::string work = "/tmp/checksum.zarn.tmp";
    ::unlink(work.c_str());
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), work.c_str()), 0);
    {
        // An open that followed the link would put "new" into victim. The link has to give way to
        // a regular file, with mode 0644 when the caller names none.
        zarn::UniqueFd fd = UPDTFreshFileCreate(work.c_str());
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), "new", 3), 3);
    }
    EXPECT_EQ(dir.Read("victim"), "keep");
    struct stat st{};
    // lstat looks at the name itself; stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(work), "new");
    // An old regular file starts empty too, with the mode asked for.
    EXPECT_TRUE(UPDTFreshFileCreate(work.c_str(), 0700));
    EXPECT_EQ(ReadFile(work), "");
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    // open() applies its mode only to a file it creates, so a plain reopening of the old file
    // would have left 0644 here.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::unlink(work.c_str());
}

TEST(UpdtRunArgv, ExitStatusAndTheWorkingDirectoryOfEachFork)
{
    TempDir dir;
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    // The parent moves away from its starting directory so that a child that stays put and a child
    // that goes to "/" print different paths.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string out = dir.Path("pwd");
    const std::string script = "pwd > '" + out + "'";
    EXPECT_EQ(UPDTRunArgv({"/bin/sh", "-c", script.c_str()}, UPDT_RUN_HERE).exit_status(), 0);
    // Read now, because the next run truncates the same file.
    const std::string kept = ReadFile(out);
    EXPECT_EQ(UPDTRunArgv({"/bin/sh", "-c", script.c_str()}, UPDT_RUN_AT_ROOT).exit_status(), 0);
    const std::string root = ReadFile(out);
    EXPECT_EQ(UPDTRunArgv({"/bin/sh", "-c", "exit 3"}, UPDT_RUN_HERE).exit_status(), 3);
    // The working directory belongs to the whole process, so it is put back before later tests
    // run.
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(kept, dir.path() + "\n");
    EXPECT_EQ(root, "/\n");
}

TEST(UpdtFileInstall, DestinationIsWholeOrUntouched)
{
    for (UPDTCopy how : {UPDTCopy::kPlain, UPDTCopy::kRunHere}) {
        SCOPED_TRACE(static_cast<int>(how));
        TempDir dir;
        dir.Write("src", "new content");
        dir.Write("dst", "old content");
        // The temporary name lies beside the destination, so a rename from one to the other stays
        // within one file system.
        const std::string dst = dir.Path("dst"), tmp = dir.Path(".dst.tmp");
        EXPECT_EQ(UPDTFileInstall(dir.Path("src").c_str(), dst, tmp, how).raw(), 0);
        EXPECT_EQ(dir.Read("dst"), "new content");
        EXPECT_NE(::access(tmp.c_str(), F_OK), 0);

        // A copy that fails leaves the old file and no temporary one.
        dir.Write(".dst.tmp", "left by an earlier run");
        // The source does not exist, so the copy itself fails. The stale temporary file must be
        // gone afterwards, while dst keeps the content of the first install.
        const UPDTWaitStatus raw = UPDTFileInstall(dir.Path("missing").c_str(), dst, tmp, how);
        // Above 0 means that a program ran and reported failure; a death by signal or a child
        // never started would read as -1.
        EXPECT_GT(raw.exit_status(), 0) << raw.raw();
        EXPECT_EQ(dir.Read("dst"), "new content");
        EXPECT_NE(::access(tmp.c_str(), F_OK), 0);
    }
}

// Lines whose path field is the name are selected, in manifest order; the
// fields are separated by blanks or tabs, and a line may begin with them.
TEST(UpdtManifestLines, SelectedByTheirPathField)
{
    TempDir dir;
    // The third field decides, in either case of letters. The first four lines match, even the one
    // that ends right after the name. The others have the name inside a longer field, behind a
    // directory, with one letter changed, or in the first field.
    dir.Write("checksum.zarn", "11 10 zImage 14 5\n"
                               "   12 10 zImage 14 5\n"
                               "\t13\t10\tZIMAGE\t14\t5\n"
                               "14 10 zImage\n"
                               "90 1 zImage.old 2 1\n"
                               "91 1 old/zImage 2 1\n"
                               "92 1 zImage2 2 1\n"
                               "93 1 zXmage 2 1\n"
                               "zImage 1 2 3 4\n"
                               "#Zarncksum 1 2 3\n");
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    // The selection is given no manifest path; it reads checksum.zarn from the working directory.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    zarn::UniqueFd out(::open(dir.Path("lines").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::string command;
    // Results are kept and checked only after the return to the old directory.
    const int found = UPDTManifestLinesSelect("zImage", out.get(), &command).raw();
    const UPDTWaitStatus missing = UPDTManifestLinesSelect("rd.gz", out.get());
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(found, 0);
    // 1 is grep's exit status for no matching line, as opposed to 2 for an error.
    EXPECT_EQ(missing.exit_status(), 1);
    EXPECT_EQ(dir.Read("lines"), "11 10 zImage 14 5\n   12 10 zImage 14 5\n\t13\t10\tZIMAGE\t14\t5\n14 10 zImage\n");
    // rfind from position 0 can match only at the start, which makes this a prefix test. In the
    // command, -i lets ZIMAGE match and -a makes grep read a file with NUL bytes as text.
    EXPECT_EQ(command.rfind("/bin/grep -a -i -E -- ^", 0), 0u) << command;
}

// A NUL ends a line's fields: the manifest stays a text whose lines are
// selected as any other's, the NUL kept where it stood.
TEST(UpdtManifestLines, ManifestWithANulByteIsReadAsText)
{
    using namespace std::string_literals;
    TempDir dir;
    // The s suffix keeps the literal's full length; a string built from the plain literal would
    // stop at the NUL and lose "junk".
    const std::string zimage = "11 10 zImage 14 5\0junk\n"s;
    dir.Write("checksum.zarn", zimage + "21 20 rd.gz 24 6\n" + "#Zarncksum 30 38 11\n\0"s);
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    zarn::UniqueFd out(::open(dir.Path("lines").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const int zimage_found = UPDTManifestLinesSelect("zImage", out.get()).raw();
    const int rd_found = UPDTManifestLinesSelect("rd.gz", out.get()).raw();
    const UPDTWaitStatus missing = UPDTManifestLinesSelect("vendor", out.get());
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(zimage_found, 0);
    EXPECT_EQ(rd_found, 0);
    EXPECT_EQ(missing.exit_status(), 1);
    // The selections write one after the other through the same descriptor, and the name that is
    // not found adds nothing.
    EXPECT_EQ(dir.Read("lines"), zimage + "21 20 rd.gz 24 6\n");
}

TEST(UpdtManifestLines, NameIsMatchedLiterally)
{
    TempDir dir;
    // Read as a regular expression, rd.gz would also match rdXgz, while a+b would match aab and
    // miss a+b itself.
    dir.Write("checksum.zarn", "1 2 rdXgz 3 4\n5 6 rd.gz 7 8\n9 9 a+b 9 9\n9 9 aab 9 9\n");
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    zarn::UniqueFd out(::open(dir.Path("lines").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_EQ(UPDTManifestLinesSelect("rd.gz", out.get()).raw(), 0);
    EXPECT_EQ(UPDTManifestLinesSelect("a+b", out.get()).raw(), 0);
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(dir.Read("lines"), "5 6 rd.gz 7 8\n9 9 a+b 9 9\n");
}

} // namespace
