// The whole-file writer against what another user can plant at the name it
// replaces, on real files in a sticky directory like /tmp. Runs as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "planted_fixture.h"
#include "support/rename_race.h"
#include "support/tempdir.h"
#include "zarn/error.h"
#include "zarn/fresh_file.h"

namespace {

using namespace zarn::test; // the planted fixture

// Every name in the directory that begins with "status." and is no
// directory: a temporary file left behind.
std::vector<std::string> LeftBehind(const Tmp &t)
{
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(t.dir.path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind("status.", 0) == 0 && !e.is_directory()) left.push_back(n);
    }
    return left;
}

TEST(FreshFile, InstallReplacesEveryHazardWithoutTouchingIt)
{
    for (const unsigned how : {zarn::kFreshReplaceAny, zarn::kFreshTakeName}) {
        for (const Hazard &h : Hazards()) {
            SCOPED_TRACE(std::string(h.what) + (how == zarn::kFreshTakeName ? " (name taken)" : " (replaced)"));
            Tmp t;
            h.plant(t);
            zarn::FreshFile f;
            ASSERT_TRUE(f.Create(t.name.c_str(), 0644));
            ASSERT_NE(f.stream(), nullptr);
            ASSERT_GE(std::fputs("fresh\n", f.stream()), 0);
            EXPECT_EQ(f.Install(t.name.c_str(), nullptr, how | zarn::kFreshSyncDirectory), 0);
            RootsOwnFile(t, "fresh\n");
            h.intact(t);
        }
    }
}

TEST(FreshFile, OpenPutsAnEmptyFileInPlaceOfAPlantedLink)
{
    Tmp t;
    ASSERT_EQ(::symlink(t.secret.c_str(), t.name.c_str()), 0);
    ASSERT_EQ(::lchown(t.name.c_str(), kNobody, kNobody), 0);
    {
        zarn::UniqueFd fd = zarn::FreshFileOpen(t.name.c_str(), 0700);
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), "new", 3), 3);
    }
    RootsOwnFile(t, "new", 0700);
    EXPECT_EQ(ReadFile(t.secret), kSecret);
}

// Without kFreshReplaceAny a directory at the name fails the rename: the
// directory stays, and so does nothing of the new file.
TEST(FreshFile, FailedRenameLeavesTheNameAndNoTemporary)
{
    Tmp t;
    ASSERT_EQ(::mkdir(t.name.c_str(), 0755), 0);
    t.dir.Write("status/inside", "kept\n");
    {
        zarn::FreshFile f;
        ASSERT_TRUE(f.Create(t.name.c_str()));
        ASSERT_GE(std::fputs("fresh\n", f.stream()), 0);
        EXPECT_EQ(f.Install(t.name.c_str()), ZARN_E_RENAME);
    }
    EXPECT_EQ(ReadFile(t.name + "/inside"), "kept\n");
    EXPECT_TRUE(LeftBehind(t).empty());
    EXPECT_FALSE(zarn::FreshFileOpen(t.name.c_str()));
    EXPECT_TRUE(LeftBehind(t).empty());
}

// A write the file system refuses (the file-size limit) fails the install:
// the old file stays whole and no temporary is left.
TEST(FreshFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    Tmp t;
    t.dir.Write("status", "old\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(90);
        int rc = 91;
        {
            zarn::FreshFile f;
            if (!f.Create(t.name.c_str()) || !f.stream()) ::_exit(92);
            const std::string big(1 << 16, 'x');
            (void)std::fwrite(big.data(), 1, big.size(), f.stream());
            rc = f.Install(t.name.c_str()) == ZARN_E_WRITE ? 0 : 93;
        }
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(t.name), "old\n");
    EXPECT_TRUE(LeftBehind(t).empty());
}

// Owner and group are given before the mode, so set-id bits survive.
TEST(FreshFile, FinishKeepsOwnerGroupAndMode)
{
    Tmp t;
    struct stat keep{};
    keep.st_uid = kNobody;
    keep.st_gid = kNobody;
    keep.st_mode = S_IFREG | 04750;
    zarn::FreshFile f;
    ASSERT_TRUE(f.Create(t.name.c_str()));
    ASSERT_EQ(::write(f.fd(), "x", 1), 1);
    EXPECT_EQ(f.Install(t.name.c_str(), &keep), 0);
    const struct stat st = LstatOf(t.name);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 04750u);
}

// A new file gets its mode less the umask, as any file made by open; only a
// mode kept from the file it replaces stands exactly.
TEST(FreshFile, NewFilesTakeTheUmaskKeptModesDoNot)
{
    struct Case {
        const char *what;
        mode_t umask;
        std::function<bool(const std::string &)> write;
        mode_t mode;
    };
    const auto install = [](mode_t mode, const struct stat *keep) {
        return [mode, keep](const std::string &path) {
            zarn::FreshFile f;
            return f.Create(path.c_str(), mode) && ::write(f.fd(), "x", 1) == 1 && f.Install(path.c_str(), keep) == 0;
        };
    };
    const auto open = [](mode_t mode) {
        return [mode](const std::string &path) { return bool(zarn::FreshFileOpen(path.c_str(), mode)); };
    };
    struct stat keep{};
    keep.st_uid = ::geteuid();
    keep.st_gid = ::getegid();
    keep.st_mode = S_IFREG | 0644;
    const Case cases[] = {
        {"install 0644 under 077", 077, install(0644, nullptr), 0600},
        {"install 0644 under 027", 027, install(0644, nullptr), 0640},
        {"install 0700 under 022", 022, install(0700, nullptr), 0700},
        {"open 0644 under 077", 077, open(0644), 0600},
        {"open 0755 under 027", 027, open(0755), 0750},
        {"kept 0644 under 077", 077, install(0600, &keep), 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tmp t;
        const mode_t old = ::umask(c.umask);
        const bool written = c.write(t.name);
        ::umask(old);
        ASSERT_TRUE(written);
        EXPECT_EQ(LstatOf(t.name).st_mode & 07777, c.mode);
        EXPECT_TRUE(LeftBehind(t).empty());
    }
}

// A file a tool wrote under its own name beside the target: a link planted
// at that name is not followed into, and the name is cleared.
TEST(FreshFile, InstallOfAToolsFileRefusesALinkAtItsName)
{
    Tmp t;
    t.dir.Write("status", "old\n");
    const std::string from = t.dir.Path(".status.new");
    ASSERT_EQ(::symlink(t.secret.c_str(), from.c_str()), 0);
    EXPECT_FALSE(zarn::FreshFileInstall(from.c_str(), t.name.c_str(), zarn::kFreshSyncDirectory));
    EXPECT_EQ(ReadFile(t.name), "old\n");
    EXPECT_EQ(ReadFile(t.secret), kSecret);
    struct stat st{};
    EXPECT_NE(::lstat(from.c_str(), &st), 0);

    t.dir.Write(".status.new", "new\n");
    EXPECT_TRUE(zarn::FreshFileInstall(from.c_str(), t.name.c_str(), zarn::kFreshSyncDirectory));
    EXPECT_EQ(ReadFile(t.name), "new\n");
    EXPECT_NE(::lstat(from.c_str(), &st), 0);
}

#if defined(__x86_64__)
// A user who wins the race many times in a row against a file put at a
// name by kFreshTakeName: a tracer stops the commit at each rename and
// changes the name just before it, planting a directory with content when
// it renames, removing that directory when it swaps. However many rounds
// it loses, the commit ends with root's own file once the user stops.
TEST(FreshFile, TakeNameOutlastsAUserWhoReplantsADirectoryManyRoundsInARow)
{
    constexpr int kWins = 100;
    Tmp t;
    const std::string inside = t.name + "/inside";
    const zarn::test::RenameRace race = zarn::test::RaceRenames(
        kWins,
        [&] {
            zarn::UniqueFd fd = zarn::FreshFileOpen(t.name.c_str(), 0644, zarn::kFreshTakeName);
            if (!fd) return errno == EAGAIN ? 1 : 2;
            return ::write(fd.get(), "fresh\n", 6) == 6 ? 0 : 3;
        },
        [&](bool exchange) {
            if (exchange) {
                (void)::unlink(inside.c_str());
                (void)::rmdir(t.name.c_str());
                return;
            }
            ASSERT_EQ(::mkdir(t.name.c_str(), 0777), 0);
            t.dir.Write("status/inside", "planted\n");
            ASSERT_EQ(::chown(inside.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
        });
    ASSERT_TRUE(WIFEXITED(race.status));
    EXPECT_EQ(WEXITSTATUS(race.status), 0) << "1: the commit gave up (EAGAIN)";
    EXPECT_EQ(race.wins, kWins);
    RootsOwnFile(t, "fresh\n");
    SecretIntact(t);
}
#endif

} // namespace
