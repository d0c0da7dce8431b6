// The updater in place of the reboot program, inside the appliance sandbox:
// its install and restore, and the power cycle through the board's clock
// and power-on schedule (the board stand-in linked into this program).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/wait.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "updater_reboot.h"
#include "updater_seams.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

constexpr const char *kOriginal = "#!/bin/sh\necho original reboot\n";

class RebootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.MakeDir("/run/platform/zarnbios");
        box.WriteFile("/run/platform/zarnbios/state", "");
        box.WriteFile("/run/platform/zarnbios/log", "");
        // The appliance's own programs, not links to whatever the host has.
        ASSERT_EQ(box.Sh("rm -f /sbin/reboot /sbin/reboot.bak /sbin/poweroff /sbin/halt && "
                         "printf '#!/bin/sh\\necho original reboot\\n' >/sbin/reboot && "
                         "printf '#!/bin/sh\\ntouch /tmp/powered-off\\n' >/sbin/poweroff && "
                         "chmod 755 /sbin/reboot /sbin/poweroff")
                      .status,
                  0);
    }

    void Installed()
    {
        box.WriteFile("/initrd", "");
        ASSERT_EQ(box.Sh("ln -sf /sbin/reboot /sbin/poweroff && ln -sf /sbin/reboot /sbin/halt").status, 0);
    }

    Appliance box;
};

std::string Link(const char *path)
{
    char buf[256] = "";
    const ssize_t n = readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST_F(RebootTest, InstallsItselfAndRestoresTheOriginals)
{
    ASSERT_NO_FATAL_FAILURE(Installed());
    InAppliance(box, [] {
        struct stat self{}, st{};
        ASSERT_EQ(stat("/proc/self/exe", &self), 0);
        ASSERT_EQ(UPDTRebootReplace(), 0);
        ASSERT_EQ(stat("/sbin/reboot", &st), 0);
        EXPECT_EQ(st.st_size, self.st_size); // the updater itself, wherever it was started from
        EXPECT_EQ(zarn::test::ReadFile("/sbin/reboot.bak"), kOriginal);
        EXPECT_EQ(Link("/sbin/poweroff"), "");
        EXPECT_EQ(zarn::test::ReadFile("/sbin/poweroff"), kOriginal);
        EXPECT_EQ(zarn::test::ReadFile("/sbin/halt"), kOriginal);

        ASSERT_EQ(UPDTRebootReplace(), -1); // a backup is never overwritten
        EXPECT_EQ(zarn::test::ReadFile("/sbin/reboot.bak"), kOriginal);

        ASSERT_EQ(UPDTRebootRestore(), 0);
        EXPECT_EQ(zarn::test::ReadFile("/sbin/reboot"), kOriginal);
        EXPECT_NE(access("/sbin/reboot.bak", F_OK), 0);
        EXPECT_EQ(Link("/sbin/poweroff"), "/sbin/reboot");
        EXPECT_EQ(Link("/sbin/halt"), "/sbin/reboot");
    });
}

TEST_F(RebootTest, RestoreWithoutBackupChangesNothing)
{
    InAppliance(box, [] {
        EXPECT_EQ(UPDTRebootRestore(), -1);
        EXPECT_EQ(zarn::test::ReadFile("/sbin/reboot"), kOriginal);
    });
}

TEST_F(RebootTest, AFailedInstallPutsTheOriginalBack)
{
    ASSERT_NO_FATAL_FAILURE(Installed());
    ASSERT_EQ(box.Sh("mkdir -p /sbin/halt.new/blocker").status, 0); // the copy of halt cannot be made
    InAppliance(box, [] {
        EXPECT_NE(UPDTRebootReplace(), 0);
        EXPECT_EQ(zarn::test::ReadFile("/sbin/reboot"), kOriginal);
        EXPECT_NE(access("/sbin/reboot.bak", F_OK), 0);
        EXPECT_EQ(Link("/sbin/poweroff"), "/sbin/reboot");
    });
}

TEST_F(RebootTest, PowerCycleFromTheBoardClockAcrossMidnight)
{
    box.WriteFile("/run/platform/zarnbios/state", "clock=23:59:45\n");
    InAppliance(box, [] {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        EXPECT_EQ(UPDTRebootMain("/sbin/reboot"), 0);
    });
    EXPECT_NE(box.ReadFile("/run/platform/zarnbios/log").find("schedule count=1 enabled=1 entries=00:01/0x7f"),
              std::string::npos)
        << box.ReadFile("/run/platform/zarnbios/log");
    EXPECT_TRUE(box.Exists("/tmp/powered-off"));
}

TEST_F(RebootTest, OnlyTheNameRebootPowerCycles)
{
    struct Case {
        const char *argv0;
        int rc;
    } cases[] = {{"reboot", 0}, {"/usr/sbin/rebooting", 1}, {"updater", 1}, {nullptr, -1}};
    for (const auto &c : cases) {
        box.WriteFile("/run/platform/zarnbios/log", "");
        InAppliance(box, [&] { EXPECT_EQ(UPDTRebootMain(c.argv0), c.rc); });
        const bool scheduled = box.ReadFile("/run/platform/zarnbios/log").find("schedule") != std::string::npos;
        EXPECT_EQ(scheduled, c.rc == 0) << (c.argv0 ? c.argv0 : "(null)");
    }
}

// The reboot's pauses, in seconds, taken by the test instead of slept; at
// the pause numbered gDaemonEndsAt (1-based, 0: never) the hardware-event
// daemon ends and is reaped.
std::vector<long long> gRebootPauses;
int gDaemonEndsAt = 0;
pid_t gDaemon = -1;

void RecordRebootPause(std::chrono::microseconds pause)
{
    gRebootPauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
    if (static_cast<int>(gRebootPauses.size()) == gDaemonEndsAt) {
        ::kill(gDaemon, SIGTERM);
        ::waitpid(gDaemon, nullptr, 0);
        gDaemon = -1;
    }
}

// Before the power-on is set, the hardware-event daemon gets five seconds,
// one at a time, to end; then it is killed and gets three more.
TEST_F(RebootTest, PowerCycleWaitsForTheEventDaemonBeforeKillingIt)
{
    struct Case {
        int ends_at;
        std::vector<long long> pauses;
        bool killed;
    };
    // The syslog keeps what earlier cases logged: the kill comes last.
    const Case cases[] = {
        {2, {1, 1}, false},
        {0, {1, 1, 1, 1, 1, 3}, true},
    };
    for (const Case &c : cases) {
        InAppliance(box, [&] {
            const pid_t daemon = ::fork();
            if (daemon == 0) {
                ::prctl(PR_SET_NAME, UPDT_HW_EVENT_DAEMON);
                for (;;) ::pause();
            }
            ASSERT_GT(daemon, 0);
            // Its name is in place before the updater looks.
            ASSERT_TRUE(zarn::test::WaitUntil([&] {
                return zarn::test::ReadFile("/proc/" + std::to_string(daemon) + "/comm") ==
                       std::string(UPDT_HW_EVENT_DAEMON) + "\n";
            }));
            zarn::test::WriteFile(UPDT_HW_EVENT_PID_FILE, std::to_string(daemon) + "\n");
            gRebootPauses.clear();
            gDaemonEndsAt = c.ends_at;
            gDaemon = daemon;
            UPDTSleepSet(RecordRebootPause);
            EXPECT_EQ(UPDTRebootByPowerCycle(), 0);
            UPDTSleepSet(nullptr);
            EXPECT_EQ(gRebootPauses, c.pauses) << c.ends_at;
            if (c.killed) {
                int status = 0;
                ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            }
        });
        EXPECT_EQ(box.SyslogHas("Send SIGKILL to Qelmd"), c.killed) << c.ends_at;
    }
    EXPECT_TRUE(box.SyslogHas("Waiting for qelmd terminatation --- 1"));
}

TEST_F(RebootTest, ClockFailureSchedulesNothing)
{
    box.WriteFile("/run/platform/zarnbios/state", "fail=clock\n");
    InAppliance(box, [] { EXPECT_EQ(UPDTRebootByPowerCycle(), -1); });
    EXPECT_EQ(box.ReadFile("/run/platform/zarnbios/log").find("schedule"), std::string::npos);
}

// Started as reboot, a power cycle that cannot be set up is a failure, and
// the appliance is not powered off.
TEST_F(RebootTest, RebootThatCannotScheduleThePowerOnFails)
{
    for (const char *fail : {"clock", "schedule"}) {
        box.WriteFile("/run/platform/zarnbios/state", std::string("clock=10:20:00\nfail=") + fail + "\n");
        InAppliance(box, [] { EXPECT_EQ(UPDTRebootMain("/sbin/reboot"), -1); });
        EXPECT_FALSE(box.Exists("/tmp/powered-off")) << fail;
        EXPECT_TRUE(box.SyslogHas("Failed to schedule the power cycle, not powering off.")) << fail;
    }
}

TEST(RebootTime, CarriesOverTheHourAndMidnight)
{
    struct Case {
        int h, m, s, add, want_h, want_m;
    } cases[] = {
        {23, 59, 45, 2, 0, 2}, {23, 59, 29, 1, 0, 0}, {10, 58, 30, 1, 11, 0}, {10, 20, 0, 2, 10, 22},
    };
    for (const auto &c : cases) {
        int h = -1, m = -1;
        UPDTRebootPowerOnTime(c.h, c.m, c.s, c.add, &h, &m);
        EXPECT_EQ(h, c.want_h) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_EQ(m, c.want_m) << c.h << ":" << c.m << ":" << c.s;
    }
}

} // namespace
