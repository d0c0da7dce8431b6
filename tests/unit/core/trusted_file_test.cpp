// What another user can plant at a name root opens: each hazard against each
// function of the trusted-file face, on real files in a sticky directory like
// /tmp. Runs as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "zarn/core.h"
#include "zarn/trusted_file.h"

namespace {

using zarn::test::ReadFile;
using zarn::test::TempDir;

constexpr uid_t kNobody = 65534;
constexpr char kSecret[] = "root-only secret\n";

// A sticky world-writable directory holding a root-only secret beside the
// name under test.
struct Tmp {
    TempDir dir;
    std::string name = dir.Path("status");
    std::string secret = dir.Path("secret");
    Tmp()
    {
        EXPECT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        dir.Write("secret", kSecret);
        EXPECT_EQ(::chmod(secret.c_str(), 0600), 0);
    }
};

struct Hazard {
    const char *what;
    std::function<void(const Tmp &)> plant;
    // What must still hold of what was planted, after the call.
    std::function<void(const Tmp &)> intact;
};

void SecretIntact(const Tmp &t) { EXPECT_EQ(ReadFile(t.secret), kSecret); }

const std::vector<Hazard> &Hazards()
{
    static const std::vector<Hazard> hazards = {
        {"link to a root-only secret", [](const Tmp &t) { ASSERT_EQ(::symlink(t.secret.c_str(), t.name.c_str()), 0); },
         SecretIntact},
        {"FIFO", [](const Tmp &t) { ASSERT_EQ(::mkfifo(t.name.c_str(), 0666), 0); }, SecretIntact},
        {"another user's file",
         [](const Tmp &t) {
             t.dir.Write("status", "planted\n");
             ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(::link(t.name.c_str(), t.dir.Path("planted").c_str()), 0);
         },
         [](const Tmp &t) { EXPECT_EQ(ReadFile(t.dir.Path("planted")), "planted\n") << "the planted file is written"; }},
        {"empty directory", [](const Tmp &t) { ASSERT_EQ(::mkdir(t.name.c_str(), 0777), 0); }, SecretIntact},
        {"directory with content",
         [](const Tmp &t) {
             ASSERT_EQ(::mkdir(t.name.c_str(), 0777), 0);
             t.dir.Write("status/inside", "kept\n");
         },
         [](const Tmp &t) {
             // Left where it is, or moved away whole beside the name.
             int found = 0;
             for (const auto &e : std::filesystem::directory_iterator(t.dir.path()))
                 if (e.is_directory() && e.path().filename().string().rfind("status", 0) == 0) {
                     EXPECT_EQ(ReadFile((e.path() / "inside").string()), "kept\n");
                     ++found;
                 }
             EXPECT_EQ(found, 1);
         }},
        {"link to /dev/zero", [](const Tmp &t) { ASSERT_EQ(::symlink("/dev/zero", t.name.c_str()), 0); }, SecretIntact},
    };
    return hazards;
}

struct stat LstatOf(const std::string &p)
{
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// The name ends as root's own regular file of mode 0644 holding text, and no
// temporary file is left beside it.
void RootsOwnFile(const Tmp &t, const std::string &text)
{
    const struct stat st = LstatOf(t.name);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(t.name), text);
    for (const auto &e : std::filesystem::directory_iterator(t.dir.path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind("status.", 0) == 0) {
            EXPECT_TRUE(e.is_directory()) << "left behind: " << n;
        }
    }
}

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
        if (std::string(h.what) != "another user's file") {
            EXPECT_EQ(ZARNLIBCTrustedFileOpen(t.name.c_str(), ZARN_TRUST_ANY_OWNER, nullptr), -1);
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

} // namespace
