// Test bodies run inside the appliance: where they run, and how what they
// find reaches the calling test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "system/appliance.h"
#include "system/in_appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

// EXPECT_FATAL_FAILURE's statement may not use locals.
class InApplianceTest : public ::testing::Test {
protected:
    // googletest runs this once before the suite's first test, so all the tests share one
    // appliance and a file that one body leaves in its /tmp is still there for the next.
    static void SetUpTestSuite() { box_ = new Appliance; }
    static void TearDownTestSuite()
    {
        delete box_;
        box_ = nullptr;
    }
    // Static so that the statements inside EXPECT_FATAL_FAILURE can reach it: the macro moves them
    // into a static function, which has no `this`.
    static Appliance *box_;
};

Appliance *InApplianceTest::box_ = nullptr;

// stat follows the /proc link to the namespace itself, so two processes share a namespace when the
// inode numbers match. A failed stat gives 0, and two failures would compare equal; rule out 0
// before comparing.
ino_t NamespaceOf(const std::string &link)
{
    struct stat st {};
    return ::stat(link.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(InApplianceTest, PassingBodyPassesAndSeesTheAppliance)
{
    box_->WriteFile("/tmp/from-the-test", "written outside");
    // The pid keeps test processes that run at the same time from using the same name.
    const std::string host_only = "/tmp/zarn-host-only-" + std::to_string(::getpid());
    std::ofstream(host_only) << "host\n";
    const ino_t pid_ns = NamespaceOf("/proc/" + std::to_string(box_->init_pid()) + "/ns/pid");
    ASSERT_NE(pid_ns, 0u);
    // If the two were equal, the comparison inside the body would also hold for a body that never
    // left the test's own namespace.
    ASSERT_NE(pid_ns, NamespaceOf("/proc/self/ns/pid"));
    InAppliance(*box_, [&] {
        utsname u{};
        ASSERT_EQ(::uname(&u), 0);
        EXPECT_STREQ(u.nodename, "nxm");
        std::ifstream in("/tmp/from-the-test");
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "written outside");
        EXPECT_NE(::access(host_only.c_str(), F_OK), 0) << "the test's own /tmp";
        EXPECT_EQ(NamespaceOf("/proc/self/ns/pid"), pid_ns);
        EXPECT_STREQ(std::getenv("PATH"), "/usr/sbin:/usr/bin:/sbin:/bin");
        char cwd[64] = "";
        EXPECT_STREQ(::getcwd(cwd, sizeof cwd), "/");
        // The unnamed stream is destroyed at the semicolon, which flushes and closes the file
        // before the body ends.
        std::ofstream("/tmp/from-the-body") << "written inside\n";
    });
    EXPECT_EQ(box_->ReadFile("/tmp/from-the-body"), "written inside\n");
    ::unlink(host_only.c_str());
}

TEST_F(InApplianceTest, ExpectFailureIsReportedWithItsFileAndLine)
{
    ::testing::TestPartResultArray results;
    // Counts down to the EXPECT_EQ in the body, five lines below this one. A line added or removed
    // in between, even a comment, makes the check on the line number fail.
    const int expected_line = __LINE__ + 5;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        InAppliance(*box_, [] {
            EXPECT_EQ(1 + 1, 3) << "seen inside";
            EXPECT_TRUE(true);
        });
    }
    // The catcher's scope has ended, so these assertions count for the test itself instead of
    // landing in results. The EXPECT_TRUE that held left no entry.
    ASSERT_EQ(results.size(), 1);
    const ::testing::TestPartResult &r = results.GetTestPartResult(0);
    EXPECT_EQ(r.type(), ::testing::TestPartResult::kNonFatalFailure);
    EXPECT_STREQ(r.file_name(), __FILE__);
    EXPECT_EQ(r.line_number(), expected_line);
    EXPECT_NE(std::string(r.message()).find("seen inside"), std::string::npos) << r.message();

    EXPECT_NONFATAL_FAILURE(InAppliance(*box_, [] { ADD_FAILURE() << "one failure"; }), "one failure");
    // The macro catches only failures raised on the calling thread, so this passes only when a
    // failure from the body's second thread is reported again on the test's own.
    EXPECT_NONFATAL_FAILURE(InAppliance(*box_, [] { std::thread([] { ADD_FAILURE() << "from a thread"; }).join(); }),
                            "from a thread");
}

TEST_F(InApplianceTest, AssertFailureStaysFatalAndEndsTheBody)
{
    EXPECT_FATAL_FAILURE(InAppliance(*box_, [] { ASSERT_EQ(2, 3) << "stop here"; }), "stop here");

    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        InAppliance(*box_, [] {
            ASSERT_TRUE(false) << "first";
            ADD_FAILURE() << "never reached";
        });
    }
    // A single entry shows that the ASSERT returned from the lambda before ADD_FAILURE could run.
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("first"), std::string::npos);
}

TEST_F(InApplianceTest, CrashIsAFailureAfterWhatWasReportedBeforeIt)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        InAppliance(*box_, [] {
            ADD_FAILURE() << "before the crash";
            // With a core size limit of zero the abort writes no core file.
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            std::abort();
        });
    }
    // Order matters: the body's own failure comes first, then the one for its death.
    ASSERT_EQ(results.size(), 2);
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("before the crash"), std::string::npos);
    const ::testing::TestPartResult &crash = results.GetTestPartResult(1);
    EXPECT_TRUE(crash.fatally_failed());
    // SIGABRT is 6 on Linux, so the text looked for there is "killed by signal 6".
    EXPECT_NE(std::string(crash.message()).find("killed by signal " + std::to_string(SIGABRT)), std::string::npos)
        << crash.message();
    EXPECT_STREQ(crash.file_name(), __FILE__); // reported at the call
}

TEST_F(InApplianceTest, ExitBeforeTheEndIsAFailure)
{
    // Status 0 fails too, because a body passes by reaching its end, not by its exit status.
    EXPECT_FATAL_FAILURE(InAppliance(*box_, [] { ::_exit(0); }), "ended with status 0 before its end");
    EXPECT_FATAL_FAILURE(InAppliance(*box_, [] { ::_exit(3); }), "ended with status 3");
}

TEST_F(InApplianceTest, BodyPastTheTimeLimitIsKilledAndFails)
{
    // pause returns only after a signal handler has run, so this body cannot end by itself and the
    // one-second limit has to stop it.
    EXPECT_FATAL_FAILURE(InAppliance(
                             *box_, [] { ::pause(); }, std::chrono::seconds(1)),
                         "did not end within 1 s");
    // The appliance is still usable.
    InAppliance(*box_, [] { EXPECT_EQ(::access("/tmp", F_OK), 0); });
}

TEST_F(InApplianceTest, ExceptionFromTheBodyIsAFailure)
{
    // Unlike a crash or an early exit, an exception arrives as a nonfatal failure that carries its
    // what() text.
    EXPECT_NONFATAL_FAILURE(InAppliance(*box_, [] { throw std::runtime_error("thrown inside"); }), "thrown inside");
}

} // namespace
