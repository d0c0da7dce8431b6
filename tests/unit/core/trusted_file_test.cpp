// What another user can plant at a name root opens: each hazard against each
// function of the trusted-file face, on real files in a sticky directory like
// /tmp. Runs as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "planted_fixture.h"
#include "support/rename_race.h"
#include "support/source_lines.h"
#include "support/tempdir.h"
#include "zarn/core.h"
#include "zarn/trusted_file.h"

namespace {

using zarn::test::Hazard;
using zarn::test::Hazards;
using zarn::test::kNobody;
using zarn::test::LstatOf;
using zarn::test::ReadFile;
using zarn::test::RootsOwnFile;
using zarn::test::TempDir;
using zarn::test::Tmp;

TEST(TrustedFile, ReadersRefuseEveryHazard)
{
    for (const Hazard &h : Hazards()) {
        SCOPED_TRACE(h.what);
        Tmp t;
        h.plant(t);
        ZARNLIBCErrorSet(0, "", 0);
        errno = 0;
        EXPECT_EQ(ZARNLIBCTrustedFileOpen(t.name.c_str(), 0, nullptr), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
        char buf[64] = "x";
        EXPECT_EQ(ZARNLIBCTrustedFileRead(t.name.c_str(), 0, buf, sizeof buf), -1);
        EXPECT_STREQ(buf, "");
        // Even a file of any owner must be a regular file reached without a link.
        if (!h.any_owner_opens) {
            EXPECT_EQ(ZARNLIBCTrustedFileOpen(t.name.c_str(), ZARN_TRUST_ANY_OWNER, nullptr), -1);
        } else {
            EXPECT_TRUE(zarn::TrustedFileOpen(t.name.c_str(), ZARN_TRUST_ANY_OWNER));
        }
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCTrustedMarker(t.name.c_str()), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0) << "a marker's answer is no failure";
        h.intact(t);
    }
}

TEST(TrustedFile, WritersReplaceEveryHazardWithRootsOwnFile)
{
    for (const bool whole : {true, false}) {
        for (const Hazard &h : Hazards()) {
            SCOPED_TRACE(std::string(h.what) + (whole ? " (written whole)" : " (opened in place)"));
            Tmp t;
            h.plant(t);
            if (whole) {
                ASSERT_EQ(zarn::StatusFileReplace(t.name.c_str(), "A:0:      "), 0);
            } else {
                zarn::UniqueFd fd = zarn::StatusFileOpen(t.name.c_str());
                ASSERT_TRUE(fd);
                struct stat st{};
                ASSERT_EQ(::fstat(fd.get(), &st), 0);
                EXPECT_EQ(st.st_ino, LstatOf(t.name).st_ino) << "the descriptor is the file at the name";
                EXPECT_EQ(st.st_size, 0) << "nothing of what stood there is in it";
                EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
                EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
                ASSERT_EQ(::pwrite(fd.get(), "A:0:      ", 10, 0), 10);
            }
            RootsOwnFile(t, "A:0:      ");
            h.intact(t);
        }
    }
}

// A user plants a directory at the name again whenever it is free, in a
// tight loop: however often it wins between two steps of a call, every
// status file written whole or opened in place ends at the name.
TEST(TrustedFile, WritersHoldAgainstAUserReplantingDirectories)
{
    constexpr int kCalls = 100;
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "written whole" : "opened in place");
        Tmp t;
        const auto call = [&] {
            if (whole) return zarn::StatusFileReplace(t.name.c_str(), "A:0:      ") == 0;
            zarn::UniqueFd fd = zarn::StatusFileOpen(t.name.c_str());
            return fd && ::pwrite(fd.get(), "A:0:      ", 10, 0) == 10;
        };
        EXPECT_EQ(zarn::test::FailuresAgainstAReplantingUser(t, kCalls, call, "A:0:      "), 0)
            << "calls failed of " << 2 * kCalls;
        zarn::test::SecretIntact(t);
    }
}

TEST(TrustedFile, OwnFileIsKeptInPlaceAndRewrittenFreshWhole)
{
    Tmp t;
    t.dir.Write("status", "P:100:      ");
    ASSERT_EQ(::chmod(t.name.c_str(), 0644), 0);
    const ino_t before = LstatOf(t.name).st_ino;
    // A reader holding the file open sees what is written in place.
    zarn::UniqueFd reader(::open(t.name.c_str(), O_RDONLY | O_CLOEXEC));
    {
        zarn::UniqueFd fd = zarn::StatusFileOpen(t.name.c_str());
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), "C:0:      ", 10, 0), 10);
    }
    EXPECT_EQ(LstatOf(t.name).st_ino, before);
    char buf[32] = {};
    ASSERT_EQ(::pread(reader.get(), buf, sizeof buf - 1, 0), 12);
    EXPECT_STREQ(buf, "C:0:        ");
    // The whole form always makes a new file, never truncating the old one.
    ASSERT_EQ(zarn::StatusFileReplace(t.name.c_str(), "extramsg=\"x\"\n"), 0);
    EXPECT_NE(LstatOf(t.name).st_ino, before);
    RootsOwnFile(t, "extramsg=\"x\"\n");
    ASSERT_EQ(::pread(reader.get(), buf, sizeof buf - 1, 0), 12);
}

TEST(TrustedFile, ReadIsBoundedNeverCut)
{
    Tmp t;
    struct Case {
        std::string content;
        size_t size;
        ssize_t result;
        int code;
    } cases[] = {
        {"", 1, 0, 0},
        {"abc", 4, 3, 0},
        {"abcd", 4, -1, 0x0100},
        {std::string(70000, 'x'), 70001, 70000, 0},
        {std::string(70001, 'x'), 70001, -1, 0x0100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.size());
        t.dir.Write("status", c.content);
        std::string buf(c.size, '?');
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCTrustedFileRead(t.name.c_str(), 0, buf.data(), buf.size()), c.result);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.code);
        if (c.result >= 0) {
            EXPECT_EQ(std::string(buf.c_str()), c.content);
        }
        std::string text;
        EXPECT_EQ(zarn::TrustedFileText(t.name.c_str(), 0, c.size - 1, text), c.result >= 0);
        EXPECT_EQ(text, c.result >= 0 ? c.content : "");
    }
}

TEST(TrustedFile, OwnerDecidesAndMissingIsTold)
{
    Tmp t;
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCTrustedFileOpen(t.name.c_str(), 0, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0700);
    EXPECT_EQ(ZARNLIBCTrustedMarker(t.name.c_str()), 0);

    t.dir.Write("status", "mine\n");
    EXPECT_EQ(ZARNLIBCTrustedMarker(t.name.c_str()), 1);
    ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(ZARNLIBCTrustedMarker(t.name.c_str()), 0);
    struct stat st{};
    zarn::UniqueFd fd = zarn::TrustedFileOpen(t.name.c_str(), kNobody, &st);
    ASSERT_TRUE(fd);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "reads block again like any file's";
    EXPECT_TRUE(zarn::TrustedFileOpen(t.name.c_str(), ZARN_TRUST_ANY_OWNER));
    EXPECT_FALSE(zarn::TrustedFileOpen(t.name.c_str(), 0));
}

// A file that says where root's data goes is read only while nobody but its
// owner may write it, whoever its owner; without the option the mode
// decides only for a file of any owner.
TEST(TrustedFile, OwnerWriteOnlyRefusesAFileOthersMayWrite)
{
    const struct {
        mode_t mode;
        bool read;
    } cases[] = {{0600, true}, {0644, true}, {0400, true}, {0664, false}, {0620, false}, {0646, false}, {0666, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Tmp t;
        t.dir.Write("status", "url=x\n");
        ASSERT_EQ(::chmod(t.name.c_str(), c.mode), 0);
        ZARNLIBCErrorSet(0, "", 0);
        char buf[64] = "x";
        errno = 0;
        const ssize_t n = ZARNLIBCTrustedFileReadEx(t.name.c_str(), 0, ZARN_TRUST_OWNER_WRITE_ONLY, buf, sizeof buf);
        if (c.read) {
            EXPECT_EQ(n, 6);
            EXPECT_STREQ(buf, "url=x\n");
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
            EXPECT_STREQ(buf, "");
        }
        EXPECT_EQ(ZARNLIBCTrustedFileReadEx(t.name.c_str(), ZARN_TRUST_ANY_OWNER, ZARN_TRUST_OWNER_WRITE_ONLY, buf,
                                            sizeof buf),
                  c.read ? 6 : -1);
        EXPECT_EQ(ZARNLIBCTrustedFileRead(t.name.c_str(), ZARN_TRUST_ANY_OWNER, buf, sizeof buf), 6);
    }
}

// Each of the four readers records a refusal in its own file, at a line of
// it that records, whichever body did the work.
TEST(TrustedFile, RefusalIsRecordedInTheCalledFunctionsFile)
{
    struct Function {
        const char *file; // its source in core/trust, without ".cpp"
        bool ex;          // with ZARN_TRUST_OWNER_WRITE_ONLY
        bool read;
        std::function<long(const char *)> call;
    };
    const Function functions[] = {
        {"trusted_file_open", false, false,
         [](const char *path) { return zarn::UniqueFd(ZARNLIBCTrustedFileOpen(path, 0, nullptr)) ? 0L : -1L; }},
        {"trusted_file_open_ex", true, false,
         [](const char *path) {
             return zarn::UniqueFd(ZARNLIBCTrustedFileOpenEx(path, 0, ZARN_TRUST_OWNER_WRITE_ONLY, nullptr)) ? 0L
                                                                                                              : -1L;
         }},
        {"trusted_file_read", false, true,
         [](const char *path) {
             char buf[4];
             return static_cast<long>(ZARNLIBCTrustedFileRead(path, 0, buf, sizeof buf));
         }},
        {"trusted_file_read_ex", true, true,
         [](const char *path) {
             char buf[4];
             return static_cast<long>(
                 ZARNLIBCTrustedFileReadEx(path, 0, ZARN_TRUST_OWNER_WRITE_ONLY, buf, sizeof buf));
         }},
    };
    struct Refusal {
        const char *what;
        std::function<void(const Tmp &)> plant; // null: the path is null
        int code;
        bool ex_only, read_only;
    };
    const Refusal refusals[] = {
        {"no path", nullptr, 0x0d00, false, false},
        {"nothing there", [](const Tmp &) {}, 0x0700, false, false},
        {"a link", [](const Tmp &t) { ASSERT_EQ(::symlink(t.secret.c_str(), t.name.c_str()), 0); }, 0x0900, false,
         false},
        {"another user's file",
         [](const Tmp &t) {
             t.dir.Write("status", "ab\n");
             ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
         },
         0x0900, false, false},
        {"a file others may write",
         [](const Tmp &t) {
             t.dir.Write("status", "ab\n");
             ASSERT_EQ(::chmod(t.name.c_str(), 0666), 0);
         },
         0x0900, false, false},
        {"longer than the buffer", [](const Tmp &t) { t.dir.Write("status", "abcdef\n"); }, 0x0100, false, true},
    };
    for (const Function &f : functions) {
        const std::vector<std::string> lines = zarn::test::SourceLines(std::string("core/trust/") + f.file + ".cpp");
        ASSERT_FALSE(lines.empty()) << f.file;
        for (const Refusal &r : refusals) {
            if ((r.ex_only && !f.ex) || (r.read_only && !f.read)) continue;
            SCOPED_TRACE(std::string(f.file) + ": " + r.what);
            Tmp t;
            if (r.plant) r.plant(t);
            ZARNLIBCErrorSet(0, "", 0);
            EXPECT_EQ(f.call(r.plant ? t.name.c_str() : nullptr), -1);
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), r.code);
            ASSERT_NE(ZARNLIBCErrorFileGet(), nullptr);
            EXPECT_STREQ(ZARNLIBCErrorFileGet(), f.file);
            const int line = ZARNLIBCErrorLineGet();
            ASSERT_GE(line, 1);
            ASSERT_LE(line, static_cast<int>(lines.size()));
            const std::string &text = lines[line - 1];
            EXPECT_TRUE(text.find("ZARN_HERE") != std::string::npos || text.find("ZARN_ERR") != std::string::npos)
                << "line " << line << ": " << text;
        }
    }
}

// The name ends as root's own directory of mode 0755, the one fd is open on.
void RootsOwnDirectoryAt(const Tmp &t, const zarn::UniqueFd &fd)
{
    ASSERT_TRUE(fd);
    const struct stat st = LstatOf(t.name);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    struct stat held{};
    ASSERT_EQ(::fstat(fd.get(), &held), 0);
    EXPECT_EQ(held.st_ino, st.st_ino) << "the descriptor is the directory at the name";
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(TrustedDir, MakeReplacesEveryHazardWithRootsOwnDirectory)
{
    for (const Hazard &h : Hazards()) {
        SCOPED_TRACE(h.what);
        Tmp t;
        h.plant(t);
        zarn::UniqueFd fd = zarn::TrustedDirMake(t.name.c_str(), 0755);
        RootsOwnDirectoryAt(t, fd);
        SecretIntact(t);
        int beside = 0;
        for (const auto &e : std::filesystem::directory_iterator(t.dir.path())) {
            const std::string n = e.path().filename().string();
            if (n.rfind("status.", 0) != 0) continue;
            ++beside;
            // Only a directory with content is left, whole, beside the name.
            EXPECT_EQ(ReadFile((e.path() / "inside").string()), "kept\n") << n;
        }
        EXPECT_EQ(beside, std::string(h.what) == "directory with content" ? 1 : 0);
        if (std::string(h.what) != "directory with content") h.intact(t);
    }
}

TEST(TrustedDir, OwnDirectoryIsKeptAndOwnFileRefused)
{
    Tmp t;
    ASSERT_EQ(::mkdir(t.name.c_str(), 0700), 0);
    t.dir.Write("status/mine", "kept\n");
    const ino_t before = LstatOf(t.name).st_ino;
    zarn::UniqueFd fd = zarn::TrustedDirMake(t.name.c_str(), 0755);
    ASSERT_TRUE(fd);
    EXPECT_EQ(LstatOf(t.name).st_ino, before);
    EXPECT_EQ(LstatOf(t.name).st_mode & 07777, 0700u) << "kept as it is";
    EXPECT_EQ(ReadFile(t.dir.Path("status/mine")), "kept\n");

    Tmp f;
    f.dir.Write("status", "root's own\n");
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_FALSE(zarn::TrustedDirMake(f.name.c_str(), 0755));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    EXPECT_EQ(ReadFile(f.name), "root's own\n");
    // No group or other write is asked for.
    EXPECT_FALSE(zarn::TrustedDirMake(t.dir.Path("other").c_str(), 0775));
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

// A hard link does not show who put it at the name: a root file with a
// second name is never taken for the caller's own. Each take ends with its
// own directory or fresh file at the name, each reader refuses it, and the
// linked file keeps its data and mode (and its one link where the name went).
TEST(TrustedFile, HardLinkOfARootFileIsNeverTheCallersOwn)
{
    const auto refused = [](long got) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    };
    const struct {
        const char *what;
        std::function<void(const Tmp &)> take;
    } takes[] = {
        {"directory made", [](const Tmp &t) { RootsOwnDirectoryAt(t, zarn::TrustedDirMake(t.name.c_str(), 0755)); }},
        {"status file opened in place",
         [](const Tmp &t) {
             zarn::UniqueFd fd = zarn::StatusFileOpen(t.name.c_str());
             ASSERT_TRUE(fd);
             struct stat st{};
             ASSERT_EQ(::fstat(fd.get(), &st), 0);
             EXPECT_EQ(st.st_size, 0) << "the linked file was kept";
             ASSERT_EQ(::pwrite(fd.get(), "A:0:      ", 10, 0), 10);
             RootsOwnFile(t, "A:0:      ");
         }},
        {"status file replaced",
         [](const Tmp &t) {
             ASSERT_EQ(zarn::StatusFileReplace(t.name.c_str(), "A:0:      "), 0);
             RootsOwnFile(t, "A:0:      ");
         }},
        {"status file replaced, keeping what stood there",
         [](const Tmp &t) {
             // Its 0666 is no mode of the caller's file to keep.
             const struct stat linked = LstatOf(t.name);
             ASSERT_EQ(zarn::StatusFileReplace(t.name.c_str(), "A:0:      ", 0644, &linked), 0);
             RootsOwnFile(t, "A:0:      ");
         }},
        {"marker",
         [](const Tmp &t) {
             ZARNLIBCErrorSet(0, "", 0);
             EXPECT_EQ(ZARNLIBCTrustedMarker(t.name.c_str()), 0);
             EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0);
         }},
        {"open",
         [&](const Tmp &t) { refused(zarn::UniqueFd(ZARNLIBCTrustedFileOpen(t.name.c_str(), 0, nullptr)) ? 0 : -1); }},
        {"open, owner-write-only",
         [&](const Tmp &t) {
             refused(zarn::UniqueFd(ZARNLIBCTrustedFileOpenEx(t.name.c_str(), 0, ZARN_TRUST_OWNER_WRITE_ONLY, nullptr))
                         ? 0
                         : -1);
         }},
        {"read",
         [&](const Tmp &t) {
             char buf[64] = "x";
             refused(ZARNLIBCTrustedFileRead(t.name.c_str(), 0, buf, sizeof buf));
             EXPECT_STREQ(buf, "");
         }},
        {"read, owner-write-only",
         [&](const Tmp &t) {
             char buf[64] = "x";
             refused(ZARNLIBCTrustedFileReadEx(t.name.c_str(), 0, ZARN_TRUST_OWNER_WRITE_ONLY, buf, sizeof buf));
         }},
        // Files of an unpacked archive may be hard links of each other.
        {"read of any owner's file",
         [](const Tmp &t) {
             char buf[64] = {};
             EXPECT_EQ(ZARNLIBCTrustedFileRead(t.name.c_str(), ZARN_TRUST_ANY_OWNER, buf, sizeof buf),
                       static_cast<ssize_t>(sizeof zarn::test::kShared - 1));
             EXPECT_STREQ(buf, zarn::test::kShared);
         }},
    };
    for (const auto &take : takes) {
        SCOPED_TRACE(take.what);
        Tmp t;
        zarn::test::LinkARootFile(t);
        ZARNLIBCErrorSet(0, "", 0);
        errno = 0;
        take.take(t);
        zarn::test::SharedIntact(t);
    }
}

// What each take and read of the face makes of root's file at the name, with
// whether the caller takes it for its own: the expected result of each row.
struct OwnTake {
    const char *what;
    std::function<void(const Tmp &t, bool own, const std::string &text, mode_t mode)> take;
};

const std::vector<OwnTake> &OwnTakes()
{
    static const std::vector<OwnTake> takes = {
        {"directory made",
         [](const Tmp &t, bool own, const std::string &text, mode_t) {
             const ino_t before = LstatOf(t.name).st_ino;
             zarn::UniqueFd fd = zarn::TrustedDirMake(t.name.c_str(), 0755);
             if (!own) return RootsOwnDirectoryAt(t, fd);
             EXPECT_FALSE(fd);
             EXPECT_EQ(errno, EEXIST);
             EXPECT_EQ(LstatOf(t.name).st_ino, before);
             EXPECT_EQ(ReadFile(t.name), text);
         }},
        {"status file opened in place",
         [](const Tmp &t, bool own, const std::string &text, mode_t mode) {
             const ino_t before = LstatOf(t.name).st_ino;
             zarn::UniqueFd fd = zarn::StatusFileOpen(t.name.c_str());
             ASSERT_TRUE(fd);
             struct stat st{};
             ASSERT_EQ(::fstat(fd.get(), &st), 0);
             EXPECT_EQ(st.st_ino, LstatOf(t.name).st_ino) << "the descriptor is the file at the name";
             EXPECT_EQ(st.st_ino == before, own) << "kept in place only when it is the caller's own";
             EXPECT_EQ(static_cast<size_t>(st.st_size), own ? text.size() : 0u);
             EXPECT_EQ(st.st_mode & 07777, own ? mode : 0644u);
             EXPECT_EQ(st.st_uid, 0u);
         }},
        {"status file replaced, keeping what stood there",
         [](const Tmp &t, bool own, const std::string &, mode_t mode) {
             // A file not the caller's own lends no mode wider than its own.
             const struct stat old = LstatOf(t.name);
             ASSERT_EQ(zarn::StatusFileReplace(t.name.c_str(), "A:0:      ", 0644, &old), 0);
             RootsOwnFile(t, "A:0:      ", own ? mode : 0644 & mode);
             EXPECT_EQ(LstatOf(t.name).st_gid, own ? old.st_gid : ::getegid());
         }},
        {"marker",
         [](const Tmp &t, bool own, const std::string &, mode_t) {
             ZARNLIBCErrorSet(0, "", 0);
             EXPECT_EQ(ZARNLIBCTrustedMarker(t.name.c_str()), own ? 1 : 0);
             EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0);
         }},
        {"read",
         [](const Tmp &t, bool own, const std::string &text, mode_t) {
             char buf[64] = "x";
             const ssize_t n = ZARNLIBCTrustedFileRead(t.name.c_str(), 0, buf, sizeof buf);
             EXPECT_EQ(n, own ? static_cast<ssize_t>(text.size()) : -1);
             EXPECT_EQ(buf, own ? text : std::string());
         }},
        {"read, owner-write-only",
         [](const Tmp &t, bool own, const std::string &text, mode_t) {
             char buf[64] = "x";
             const ssize_t n = ZARNLIBCTrustedFileReadEx(t.name.c_str(), 0, ZARN_TRUST_OWNER_WRITE_ONLY, buf, sizeof buf);
             EXPECT_EQ(n, own ? static_cast<ssize_t>(text.size()) : -1);
             EXPECT_EQ(buf, own ? text : std::string());
         }},
        // Files of an unpacked archive may be hard links of each other and
        // carry any mode the archive gives them.
        {"read of any owner's file",
         [](const Tmp &t, bool, const std::string &text, mode_t) {
             char buf[64] = {};
             EXPECT_EQ(ZARNLIBCTrustedFileRead(t.name.c_str(), ZARN_TRUST_ANY_OWNER, buf, sizeof buf),
                       static_cast<ssize_t>(text.size()));
             EXPECT_EQ(buf, text);
         }},
    };
    return takes;
}

// A root file that anyone but root may write says what they wrote: never
// the caller's own, whatever its links and wherever it stands. A user linked
// root's 0666 file (a daemon's lock file) at the name and root removed the
// original name, or its group may write it. Every take puts root's own at
// the name, every reader refuses it (EACCES); root's own 0644 and 0600
// files stay untouched.
TEST(TrustedFile, RootFileOthersMayWriteIsNeverTheCallersOwn)
{
    const struct {
        const char *what;
        mode_t mode;
    } dirs[] = {{"sticky directory", 01777}, {"root's own directory", 0755}};
    const struct {
        mode_t mode;
        bool own;
    } files[] = {{0666, false}, {0664, false}, {0620, false}, {0646, false}, {0602, false},
                 {0644, true},  {0600, true}};
    const std::string text = "root's file\n";
    for (const auto &d : dirs) {
        for (const auto &f : files) {
            for (const OwnTake &take : OwnTakes()) {
                char trace[96];
                std::snprintf(trace, sizeof trace, "%s, file 0%o: %s", d.what, static_cast<unsigned>(f.mode), take.what);
                SCOPED_TRACE(trace);
                Tmp t;
                ASSERT_EQ(::chmod(t.dir.path().c_str(), d.mode), 0);
                if (f.mode == 0666) {
                    // As the user left it: root's original name is gone.
                    zarn::test::LinkARootFile(t);
                    ASSERT_EQ(::unlink(t.dir.Path("shared").c_str()), 0);
                    t.dir.Write("status", text);
                } else {
                    t.dir.Write("status", text);
                    ASSERT_EQ(::chmod(t.name.c_str(), f.mode), 0);
                }
                ASSERT_EQ(LstatOf(t.name).st_nlink, 1u);
                ASSERT_EQ(LstatOf(t.name).st_mode & 07777, f.mode);
                ZARNLIBCErrorSet(0, "", 0);
                errno = 0;
                take.take(t, f.own, text, f.mode);
            }
        }
    }
    // The refusal of a reader is told apart from that of a planted file.
    Tmp t;
    t.dir.Write("status", text);
    ASSERT_EQ(::chmod(t.name.c_str(), 0664), 0);
    for (const bool ex : {false, true}) {
        ZARNLIBCErrorSet(0, "", 0);
        errno = 0;
        EXPECT_FALSE(zarn::UniqueFd(ZARNLIBCTrustedFileOpenEx(t.name.c_str(), 0, ex ? ZARN_TRUST_OWNER_WRITE_ONLY : 0, nullptr)));
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    }
}

// A second name shows nothing where nobody but root and the owner may put
// names: root's own file that root linked on purpose (a "cp -al" backup, an
// image built with hard links) is root's own in root's own directories. Where
// anyone else may put a name beside it, it is refused as a user's link would
// be, and a kept mode it lends is the narrower one. The backup keeps its data.
TEST(TrustedFile, SecondNameCountsOnlyWhereOthersMayPutNames)
{
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner, group;
        bool shared;
    } dirs[] = {
        {"root's own 0755 directory", 0755, 0, 0, false},
        {"root's own 0700 directory", 0700, 0, 0, false},
        {"sticky directory", 01777, 0, 0, true},
        {"directory every user may write", 0777, 0, 0, true},
        {"directory its group may write", 0775, 0, kNobody, true},
        {"another user's directory", 0755, kNobody, kNobody, true},
        {"sticky directory only root writes", 01755, 0, 0, true},
    };
    for (const auto &d : dirs) {
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
            std::vector<OwnTake> takes = OwnTakes();
            // A key=value rewrite keeps the lines and mode of root's own
            // file; where every user may write, one that is not is replaced
            // unread.
            if (!d.shared || (d.mode & S_IWOTH)) {
                takes.push_back({"key=value rewrite", [](const Tmp &t, bool own, const std::string &text, mode_t m) {
                                     EXPECT_EQ(ZARNLIBCFileSetKeyValue(t.name.c_str(), "new", "1", nullptr), 1);
                                     EXPECT_EQ(ReadFile(t.name), own ? text + "new=1\n" : "new=1\n");
                                     const struct stat st = LstatOf(t.name);
                                     if (own) {
                                         EXPECT_EQ(st.st_mode & 07777, m);
                                     }
                                     EXPECT_EQ(st.st_uid, 0u);
                                 }});
            }
            for (const OwnTake &take : takes) {
                char trace[128];
                std::snprintf(trace, sizeof trace, "%s, file 0%o: %s", d.what, static_cast<unsigned>(mode), take.what);
                SCOPED_TRACE(trace);
                Tmp t;
                const std::string text = "old=1\n";
                t.dir.Write("status", text);
                // Its group tells a kept file from one made new.
                ASSERT_EQ(::chown(t.name.c_str(), 0, kNobody), 0);
                ASSERT_EQ(::chmod(t.name.c_str(), mode), 0);
                const std::string backup = t.dir.Path("backup");
                ASSERT_EQ(::link(t.name.c_str(), backup.c_str()), 0);
                ASSERT_EQ(::chown(t.dir.path().c_str(), d.owner, d.group), 0);
                ASSERT_EQ(::chmod(t.dir.path().c_str(), d.mode), 0);
                ZARNLIBCErrorSet(0, "", 0);
                errno = 0;
                take.take(t, !d.shared, text, mode);
                EXPECT_EQ(ReadFile(backup), text) << "written through the second name";
                const struct stat kept = LstatOf(backup);
                EXPECT_EQ(kept.st_mode & 07777, mode);
                EXPECT_EQ(kept.st_uid, 0u);
            }
        }
    }
}

// A user plants a link at the name in a tight loop, and removes it now and
// then: every take still ends with root's own directory there.
TEST(TrustedDir, MakeHoldsAgainstAUserReplantingALink)
{
    Tmp t;
    const std::string stop = t.dir.Path("stop");
    const pid_t planter = ::fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (unsigned i = 0; std::chrono::steady_clock::now() < end && ::access(stop.c_str(), F_OK) != 0; ++i) {
            (void)::symlink(t.secret.c_str(), t.name.c_str());
            if (i % 64 == 0) (void)::unlink(t.name.c_str());
        }
        ::_exit(0);
    }
    for (int take = 0; take < 200; ++take) {
        SCOPED_TRACE(take);
        zarn::UniqueFd fd = zarn::TrustedDirMake(t.name.c_str(), 0755);
        RootsOwnDirectoryAt(t, fd);
        if (HasFailure()) break;
        // Root gives the name up again: the race starts anew.
        ASSERT_EQ(::rmdir(t.name.c_str()), 0);
    }
    t.dir.Write("stop", "");
    int st = 0;
    ASSERT_EQ(::waitpid(planter, &st, 0), planter);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    SecretIntact(t);
}

// Five users plant at the name in tight loops, links and empty
// directories, each removing its own at once: the name changes between any
// two steps of a take, and still no take fails.
TEST(TrustedDir, MakeHoldsAgainstFiveUsersReplantingInTightLoops)
{
    constexpr int kUsers = 5;
    constexpr int kTakes = 500;
    Tmp t;
    const std::string stop = t.dir.Path("stop");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<pid_t> planters;
    for (int u = 0; u < kUsers; ++u) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const uid_t id = kNobody - static_cast<uid_t>(u);
            if (::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(2);
            ::close(ready[0]);
            if (::write(ready[1], "r", 1) != 1) ::_exit(3);
            ::close(ready[1]);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (unsigned i = 1;; ++i) {
                if (i % 256 == 0 && (std::chrono::steady_clock::now() > end || ::access(stop.c_str(), F_OK) == 0)) break;
                if (u % 2 == 0) {
                    if (::mkdir(t.name.c_str(), 0777) == 0) (void)::rmdir(t.name.c_str());
                } else if (::symlink(t.secret.c_str(), t.name.c_str()) == 0) {
                    (void)::unlink(t.name.c_str());
                }
            }
            ::_exit(0);
        }
        planters.push_back(pid);
    }
    ::close(ready[1]);
    char byte;
    for (int u = 0; u < kUsers; ++u) ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "planter " << u << " started";
    ::close(ready[0]);

    int failed = 0;
    for (int take = 0; take < kTakes; ++take) {
        zarn::UniqueFd fd = zarn::TrustedDirMake(t.name.c_str(), 0755);
        if (!fd) {
            ++failed;
            continue;
        }
        SCOPED_TRACE(take);
        RootsOwnDirectoryAt(t, fd);
        // Root gives the name up again: the race starts anew.
        EXPECT_EQ(::rmdir(t.name.c_str()), 0);
        if (HasFailure()) break;
    }
    t.dir.Write("stop", "");
    for (pid_t pid : planters) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    EXPECT_EQ(failed, 0) << "takes failed of " << kTakes;
    SecretIntact(t);
}

#if defined(__x86_64__)
// A user who wins the race many times in a row: a tracer stops the take at
// each rename and changes the name just before it, removing what stands
// when the take swaps, planting a link when it renames. However many rounds
// it loses, the take ends with root's own directory once the user stops.
TEST(TrustedDir, MakeOutlastsAUserWhoWinsManyRoundsInARow)
{
    constexpr int kWins = 100;
    Tmp t;
    const zarn::test::RenameRace race = zarn::test::RaceRenames(
        kWins,
        [&] {
            zarn::UniqueFd fd = zarn::TrustedDirMake(t.name.c_str(), 0755);
            return fd ? 0 : errno == EAGAIN ? 1 : 2;
        },
        [&](bool exchange) {
            if (exchange) {
                if (::unlink(t.name.c_str()) != 0) (void)::rmdir(t.name.c_str());
            } else if (::symlink(t.secret.c_str(), t.name.c_str()) == 0) {
                ASSERT_EQ(::lchown(t.name.c_str(), kNobody, kNobody), 0);
            }
        });
    ASSERT_TRUE(WIFEXITED(race.status));
    EXPECT_EQ(WEXITSTATUS(race.status), 0) << "1: the take gave up (EAGAIN)";
    EXPECT_EQ(race.wins, kWins);
    zarn::UniqueFd fd(::open(t.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    RootsOwnDirectoryAt(t, fd);
    SecretIntact(t);
}
#endif

} // namespace
