// The pid file of a daemon: written with the caller's pid and held under a
// lock while the caller lives.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

using zarn::test::InChild;
using zarn::test::TempDir;

TEST(PidFileCreate, WritesOwnPidAndHoldsTheLock)
{
    TempDir dir;
    const std::string path = dir.Path("d.pid");
    dir.Write("d.pid", "999999\nold contents that are longer\n");
    zarn::UniqueFd held(ZARNLIBCProcPidFileCreate(path.c_str()));
    ASSERT_TRUE(held);
    EXPECT_EQ(dir.Read("d.pid"), std::to_string(getpid()) + "\n");
    EXPECT_EQ(ZARNLIBCProcPidFileRead(path.c_str()), getpid());
    EXPECT_EQ(ZARNLIBCProcPidFileAlive(path.c_str()), 1);
    // Another process cannot take it while we hold it...
    EXPECT_EQ(InChild([&] { return ZARNLIBCProcPidFileCreate(path.c_str()) < 0 ? 0 : 1; }), 0);
    EXPECT_EQ(dir.Read("d.pid"), std::to_string(getpid()) + "\n") << "a refused start leaves the file alone";
    // ...and takes over the file of an instance that has gone.
    held.reset();
    EXPECT_EQ(InChild([&] {
                  int fd = ZARNLIBCProcPidFileCreate(path.c_str());
                  return fd >= 0 && ZARNLIBCProcPidFileRead(path.c_str()) == getpid() ? 0 : 1;
              }),
              0);
}

TEST(PidFileCreate, RefusesLinksDirectoriesAndBadPaths)
{
    TempDir dir;
    dir.Write("victim", "keep\n");
    ASSERT_EQ(symlink(dir.Path("victim").c_str(), dir.Path("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    EXPECT_LT(ZARNLIBCProcPidFileCreate(dir.Path("link").c_str()), 0);
    EXPECT_EQ(dir.Read("victim"), "keep\n");
    EXPECT_LT(ZARNLIBCProcPidFileCreate(dir.Path("sub").c_str()), 0);
    EXPECT_LT(ZARNLIBCProcPidFileCreate(dir.Path("missing/d.pid").c_str()), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
    EXPECT_LT(ZARNLIBCProcPidFileCreate(nullptr), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_LT(ZARNLIBCProcPidFileCreate(""), 0);
}

} // namespace
