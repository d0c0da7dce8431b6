// Credential switching, always inside a forked child so the test keeps root.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::TempDir;

// Runs body in a child; returns its text.
std::string ChildText(const std::function<std::string()> &body)
{
    // The body runs in the child, so ids it gives up are lost there and the parent stays root for
    // the next case. A short or failed write needs no check here: the caller's comparison of the
    // text would fail.
    return zarn::test::ChildOutput([&](int fd) {
        const std::string s = body();
        [[maybe_unused]] ssize_t n = write(fd, s.data(), s.size());
    });
}

// The argument is evaluated before the ids are read, so the text shows the state after the switch.
// For example "1 u0,1,0 g0,1,0" means the call returned 1 and changed only the effective ids to 1,
// while real and saved ids stayed 0.
std::string Ids(int rc)
{
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    // The longest text is 11 characters for rc, six ids of 10 digits and 8 separators and letters,
    // 79 in all, so it fits.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d u%u,%u,%u g%u,%u,%u", rc, r, e, s, gr, ge, gs);
    return buf;
}

// A copy of /usr/bin/id owned by uid:gid, reachable by that user.
class OwnedProgram : public ::testing::Test {
protected:
    void Make(uid_t uid, gid_t gid)
    {
        // The program may be started under another user's ids, and that user needs search
        // permission on the directory to reach it.
        chmod(dir_.path().c_str(), 0755);
        path_ = dir_.Path("id");
        ASSERT_EQ(std::system(("cp /usr/bin/id " + path_).c_str()), 0);
        ASSERT_EQ(chown(path_.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path_.c_str(), 0755), 0);
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(OwnedProgram, GroupOneSwitchesOnlyEffectiveIds)
{
    // The flag is true here and in the next test, yet only this one keeps real and saved ids at 0,
    // so the file's group decides.
    Make(1, 1); // daemon, group 1
    EXPECT_EQ(ChildText([&] { return Ids(ResetCredentialsByExecutableInternal(path_.c_str(), true)); }),
              "1 u0,1,0 g0,1,0");
}

TEST_F(OwnedProgram, OtherGroupSwitchesForGood)
{
    // The resulting group is 2, not the file's 100: it comes from the owner's account, not from
    // the file.
    Make(2, 100); // bin
    EXPECT_EQ(ChildText([&] { return Ids(ResetCredentialsByExecutableInternal(path_.c_str(), true)); }),
              "1 u2,2,2 g2,2,2");
}

TEST_F(OwnedProgram, OwnerWithoutRecordIsRefused)
{
    // This needs a machine without an account for uid 4242. The call returns 0 and leaves every id
    // alone.
    Make(4242, 100);
    EXPECT_EQ(ChildText([&] { return Ids(ResetCredentialsByExecutableInternal(path_.c_str(), true)); }),
              "0 u0,0,0 g0,0,0");
}

TEST_F(OwnedProgram, PopenLetterPRunsAsOwner)
{
    Make(1, 1);
    // "-u" prints the effective uid and "-ru" the real one, so 1 and then 0 show that the child
    // switched its effective id only.
    FILE *f = ZARNLIBCPopen(path_.c_str(), "rp", "-u", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    char line[32] = {};
    ZARNLIBCProcFgets(line, sizeof line, f);
    EXPECT_STREQ(line, "1\n");
    ZARNLIBCPclose(f);
    f = ZARNLIBCPopen(path_.c_str(), "rp", "-ru", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    ZARNLIBCProcFgets(line, sizeof line, f);
    EXPECT_STREQ(line, "0\n");
    ZARNLIBCPclose(f);
}

TEST_F(OwnedProgram, ExeclOwnerOptionAndUnknownOwner)
{
    Make(2, 100);
    EXPECT_EQ(ZARNLIBCExecl(path_.c_str(), 0x100, "-u", static_cast<char *>(nullptr)), 0);
    ASSERT_EQ(chown(path_.c_str(), 4242, 100), 0);
    EXPECT_EQ(ZARNLIBCExecl(path_.c_str(), 0x100, "-u", static_cast<char *>(nullptr)), 255);
    FILE *f = ZARNLIBCPopen(path_.c_str(), "rp", "-u", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    // The stream is opened even though the owner is unknown; the failure shows only in the exit
    // status given by the close.
    int st = ZARNLIBCPclose(f);
    EXPECT_EQ(WEXITSTATUS(st), 127);
}

TEST(ResetCredentials, ByNameEffectiveAndPermanent)
{
    EXPECT_EQ(ChildText([] { return Ids(ResetCredentialsByName("daemon", true)); }), "1 u0,1,0 g0,1,0");
    EXPECT_EQ(ChildText([] { return Ids(ResetCredentialsByName(std::string("bin"), false)); }), "1 u2,2,2 g2,2,2");
    EXPECT_EQ(ChildText([] { return Ids(ResetCredentialsByName("no-such-user-here", false)); }), "0 u0,0,0 g0,0,0");
}

TEST(ResetCredentials, PublicFormsRegainRootFirst)
{
    // Effective ids lowered: the public form raises them back, then switches.
    EXPECT_EQ(ChildText([] {
                  // The group goes first, because once the effective uid is no longer 0 the
                  // process may not take an arbitrary group. An argument of -1 leaves that id as
                  // it is, so real and saved ids stay 0 and root can be regained.
                  setresgid(-1, 1, -1);
                  setresuid(-1, 1, -1);
                  return Ids(ResetCredentialsByName("bin", false));
              }),
              "1 u2,2,2 g2,2,2");
    // The internal form does not: a non-root process cannot switch.
    EXPECT_EQ(ChildText([] {
                  setresgid(-1, 1, -1);
                  setresuid(-1, 1, -1);
                  return Ids(ResetCredentialsByNameInternal("bin", false));
              })
                  .substr(0, 1),
              "0");
    // A permanently dropped process cannot regain root.
    EXPECT_EQ(ChildText([] {
                  // With the saved ids also at 1, no 0 is left to return to.
                  setresgid(1, 1, 1);
                  setresuid(1, 1, 1);
                  return Ids(ResetCredentialsByName("bin", false));
              }),
              "0 u1,1,1 g1,1,1");
    passwd pw{};
    pw.pw_name = const_cast<char *>("daemon");
    pw.pw_uid = 1;
    pw.pw_gid = 1;
    EXPECT_EQ(ChildText([&] { return Ids(ResetCredentials(true, pw)); }), "1 u0,1,0 g0,1,0");
}

TEST(ResetCredentials, MissingPathOrFile)
{
    EXPECT_EQ(ChildText([] { return Ids(ResetCredentialsByExecutable(static_cast<const char *>(nullptr), true)); }),
              "0 u0,0,0 g0,0,0");
    EXPECT_EQ(ChildText([] { return Ids(ResetCredentialsByExecutable("/nonexistent/prog", true)); }),
              "0 u0,0,0 g0,0,0");
}

} // namespace
