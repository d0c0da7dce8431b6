/*
 * Checks the record of the last failure (code, file and line) and the function that appends a line
 * to a log. The record belongs to a thread and outlives a test case, so tests set it or provoke a
 * failure and then read it back on the same thread. Log failures return -1 and leave a code there,
 * while success leaves the record alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

TEST(ErrorRecord, FreshThreadHasEmptyRecord)
{
    // The start values differ from the expected ones, so a getter that did not run cannot pass.
    int code = -1, line = -1;
    const char *file = "x";
    std::thread t([&] {
        code = ZARNLIBCErrorCodeGet();
        file = ZARNLIBCErrorFileGet();
        line = ZARNLIBCErrorLineGet();
    });
    t.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
}

TEST(ErrorRecord, KeepsOnlyTheLastFailureOfItsThread)
{
    ZARNLIBCErrorSet(0x0900, "first", 10);
    ZARNLIBCErrorSet(0x0d00, "second", 20);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_STREQ(ZARNLIBCErrorFileGet(), "second");
    EXPECT_EQ(ZARNLIBCErrorLineGet(), 20);

    // The join makes sure the other thread's failure is recorded before this thread looks at its
    // own.
    std::thread t([] { ZARNLIBCErrorSet(0x0200, "other", 1); });
    t.join();
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00) << "another thread's failure leaked in";
}

TEST(ErrorRecord, SuccessLeavesTheFailureInPlace)
{
    zarn::test::TempDir dir;
    ZARNLIBCErrorSet(0x2000, "earlier", 7);
    ASSERT_EQ(ZARNLIBCErrorLogSet(dir.Path("log").c_str(), "ok"), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x2000);
    EXPECT_STREQ(ZARNLIBCErrorFileGet(), "earlier");
    EXPECT_EQ(ZARNLIBCErrorLineGet(), 7);
}

TEST(ErrorLogSet, AppendsTextLiterallyWithOneNewline)
{
    zarn::test::TempDir dir;
    const std::string log = dir.Path("sub.log");
    // Used as a format, this text would have its percent signs expanded, so it must come back
    // unchanged.
    ASSERT_EQ(ZARNLIBCErrorLogSet(log.c_str(), "value %d %s 100%"), 0);
    ASSERT_EQ(ZARNLIBCErrorLogSet(log.c_str(), "second"), 0);
    EXPECT_EQ(dir.Read("sub.log"), "value %d %s 100%\nsecond\n");
}

TEST(ErrorLogSet, RefusesNullArguments)
{
    EXPECT_EQ(ZARNLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCErrorLogSet("/tmp/x", nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(ErrorLogSet, OpenFailureIsReported)
{
    EXPECT_EQ(ZARNLIBCErrorLogSet("/nonexistent-dir/x.log", "x"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    EXPECT_STREQ(ZARNLIBCErrorFileGet(), "error_log_set");
}

TEST(ErrorLogSet, FullDiskIsAWriteFailure)
{
    // /dev/full accepts the buffered write and fails the flush.
    EXPECT_EQ(ZARNLIBCErrorLogSet("/dev/full", "lost line"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0b00);
}

TEST(ErrorLogSet, SpecialFileThatCannotSyncIsNoFailure)
{
    // The null device refuses fsync with EINVAL, which must not turn a completed write into an
    // error.
    EXPECT_EQ(ZARNLIBCErrorLogSet("/dev/null", "gone"), 0);
}

} // namespace
