// The board-control device, the hardware version and revision, the serial
// line and the status dump, run by a probe inside the appliance sandbox. The
// device is the test-only stand-in preloaded into the probe.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::RunOptions;

constexpr const char *kProbe = "/probes/hw_probe";
constexpr const char *kStandin = "/usr/lib/zarnbios_standin.so";
constexpr const char *kState = "/run/platform/zarnbios/state";
constexpr const char *kBoardLog = "/run/platform/zarnbios/log";

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.CopyIn(BuiltProgram("probes/hw_probe"), kProbe);
        box.CopyIn(BuiltProgram("platform/zarnbios_standin.so"), kStandin, 0644);
        box.MakeDir("/run/platform/zarnbios");
        box.MakeDir("/etc.defaults");
        box.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\n");
        Board("");
    }

    void Board(const std::string &state) const
    {
        box.WriteFile(kState, state);
        box.WriteFile(kBoardLog, "");
        box.Remove("/run/platform/zarnbios/superio");
    }

    // One probe call with the device stand-in; its output without the newline.
    std::string Probe(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) const
    {
        RunOptions o;
        o.preload = {kStandin};
        o.env = std::move(env);
        o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = box.Run(argv, o);
        EXPECT_EQ(0, r.status) << r.err;
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string Requests() const { return box.ReadFile(kBoardLog); }

    Appliance box;
};

TEST_F(BoardTest, HardwareVersionIsCutAtDashJ)
{
    struct Case {
        const char *file;
        const char *expected;
    } cases[] = {
        {"NXM4200-j2 extra\n", "rc=0 buf=[NXM4200]"},
        {"NXM4200\n", "rc=0 buf=[NXM4200\\x0a]"}, // the newline stays for prefix compares
        {"", "rc=-1 buf=[]"},
    };
    for (const Case &c : cases) {
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", c.file);
        EXPECT_EQ(c.expected, Probe({"version"})) << c.file;
    }
    EXPECT_EQ("rc=-1 buf=[]", Probe({"version", "256", "null"}));
    box.Remove("/proc/sys/kernel/zarn_hw_version");
    EXPECT_EQ("rc=-1 buf=[]", Probe({"version"}));
}

TEST_F(BoardTest, HardwareRevisionIsTrimmedAndMayBeEmpty)
{
    box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "  r2 \t\n");
    EXPECT_EQ("rc=0 buf=[r2]", Probe({"revision"}));

    box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "");
    EXPECT_EQ("rc=0 buf=[]", Probe({"revision"}));
    EXPECT_TRUE(box.SyslogHas("file is empty, assuming the first revision."));

    EXPECT_EQ("rc=-1 buf=[]", Probe({"revision", "256", "null"}));
    EXPECT_TRUE(box.SyslogHas("parameter error."));

    box.Remove("/proc/sys/kernel/zarn_hw_revision");
    EXPECT_EQ("rc=-1 buf=[]", Probe({"revision"}));
    EXPECT_TRUE(box.SyslogHas("can't open /proc/sys/kernel/zarn_hw_revision."));
}

TEST_F(BoardTest, ControlCommandsGoToTheDeviceWithTheirCode)
{
    struct Case {
        const char *code;
        const char *type;
        const char *request;
    } cases[] = {
        {"0x5500", "7", "control code=0x5500 length=0 data=\"\" last=0"}, // RC power on
        {"0x5600", "7", "control code=0x5600 length=0 data=\"\" last=0"}, // RC power off
        {"0x5700", "3", "control code=0x5700 length=0 data=\"\" last=0"}, // power-on schedule on
        {"0x5701", "3", "control code=0x5701 length=0 data=\"\" last=0"}, // and off
        {"-2", "1", "control code=0xfffffffffffffffe length=0 data=\"\" last=0"}, // sign-extended
    };
    for (const Case &c : cases) {
        Board("");
        EXPECT_EQ("rc=0", Probe({"control", c.code, "0", "-", c.type}));
        EXPECT_EQ(std::string("open rdwr\n") + c.request + "\nclose\n", Requests()) << c.code;
    }
}

TEST_F(BoardTest, ControlResultIsTheIoctlResult)
{
    Board("control_result=5\n");
    EXPECT_EQ("rc=5", Probe({"control", "0x5500", "0", "-", "7"}));
    Board("fail=control\n");
    EXPECT_EQ("rc=-1", Probe({"control", "0x5500", "0", "-", "7"}));
    Board("fail=open\n");
    EXPECT_EQ("rc=-1", Probe({"control", "0x5500", "0", "-", "7"}));
}

TEST_F(BoardTest, ControlDataIsTextCutAt127Characters)
{
    std::string longer(200, 'a');
    EXPECT_EQ("rc=0", Probe({"control", "0x4002", "200", longer, "1"}));
    EXPECT_NE(std::string::npos, Requests().find("length=200 data=\"" + std::string(127, 'a') + "\" last=0"))
        << Requests();

    Board("");
    EXPECT_EQ("rc=0", Probe({"control", "0x4002", "3", "abcdef", "1"}));
    EXPECT_NE(std::string::npos, Requests().find("length=3 data=\"abc\" last=0")) << Requests();
}

TEST_F(BoardTest, BadControlTypesAndArgumentsSendNothing)
{
    for (const char *type : {"0", "9", "100", "105"}) {
        EXPECT_EQ("rc=-1", Probe({"control", "0x5500", "0", "-", type}));
        EXPECT_TRUE(box.SyslogHas(std::string("CheckControlType failed, type=") + type)) << type;
    }
    EXPECT_EQ("rc=-1", Probe({"control", "0x5500", "4", "-", "7"})); // data missing
    EXPECT_EQ("rc=0", Probe({"control", "0x5500", "-1", "x", "7"}));  // negative length
    EXPECT_EQ("", Requests());
    for (const char *type : {"1", "8", "101", "104"}) EXPECT_EQ("rc=0", Probe({"control", "0x5500", "0", "-", type}));
}

TEST_F(BoardTest, DebugMarkerLogsTheControlType)
{
    Probe({"control", "0x5500", "0", "-", "7"});
    EXPECT_FALSE(box.SyslogHas("CheckControlType, type=7"));
    box.WriteFile("/tmp/hwexternalctl_dbg", "");
    Probe({"control", "0x5500", "0", "-", "7"});
    EXPECT_TRUE(box.SyslogHas("CheckControlType, type=7"));
}

TEST_F(BoardTest, SerialLineGetsTheCommandLetters)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    struct Case {
        const char *code;
        const char *sent;
    } cases[] = {
        {"0x5500", "q"},  {"0x5600", "p"}, {"0x5700", "s"},   {"0x5701", "r"},     {"0x5101", "@"},
        {"0x5205", "LA1"}, {"0x5207", "LA3"}, {"0x4002", "4"}, {"0x0812", "8"},     {"0x1003", "8"},
        {"0x0901", ";"},  {"0x1105", ";"}, {"0x7777", "\\x00"}, {"0x5801", "t"},
    };
    for (const Case &c : cases) {
        std::string out = Probe({"uart", c.code, "0", "7"});
        EXPECT_EQ(0u, out.find(std::string("rc=0 sent=[") + c.sent + "]")) << c.code << ": " << out;
    }
    EXPECT_EQ("", Requests()); // nothing through the board-control device
}

TEST_F(BoardTest, SerialLetterTwoWaitsBeforeItIsSent)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    std::string out = Probe({"uart", "0x5302", "0", "7"});
    ASSERT_EQ(0u, out.find("rc=0 sent=[2] ms=")) << out;
    EXPECT_GE(std::stoi(out.substr(out.find("ms=") + 3)), 600);
}

TEST_F(BoardTest, SerialLineFailuresAndNegativeLength)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    EXPECT_EQ(0u, Probe({"uart", "0x5500", "-1", "7"}).find("rc=0 sent=[]"));
    box.Remove("/dev/ttyS1");
    EXPECT_EQ("rc=-1", Probe({"control", "0x5500", "0", "-", "7"}));
    EXPECT_TRUE(box.SyslogHas("open uart2 error, error=(2)No such file or directory"));
}

// Local times of a schedule as the board receives them in UTC.
struct ScheduleCase {
    std::string tz;
    std::vector<std::string> entries; // hour:minute/mask, local time
    std::string received;             // hour:minute/mask, UTC
};

// A POSIX time zone one hour ahead of UTC whose daylight-saving time (two
// hours ahead) is or is not in effect today.
std::string ZoneWithDaylightSaving(bool in_effect)
{
    time_t now = time(nullptr);
    struct tm utc{};
    gmtime_r(&now, &utc);
    int today = utc.tm_yday + 1; // Julian day, 1..366
    auto day = [](int d) { return ((d - 1) % 365 + 365) % 365 + 1; };
    int from = in_effect ? day(today - 20) : day(today + 100);
    int to = in_effect ? day(today + 20) : day(today + 140);
    return "XST-1XDT,J" + std::to_string(from) + "/0,J" + std::to_string(to) + "/0";
}

bool InDaylightSaving(const std::string &tz)
{
    const char *old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", tz.c_str(), 1);
    tzset();
    time_t now = time(nullptr);
    struct tm lt{};
    localtime_r(&now, &lt);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    return lt.tm_isdst > 0;
}

TEST_F(BoardTest, ScheduleIsProgrammedInUtc)
{
    const std::string summer = ZoneWithDaylightSaving(true);
    const std::string winter = ZoneWithDaylightSaving(false);
    ASSERT_TRUE(InDaylightSaving(summer));
    ASSERT_FALSE(InDaylightSaving(winter));
    const ScheduleCase cases[] = {
        {"XST-1", {"00:30/0x01"}, "23:30/0x40"},       // one hour ahead: back over midnight to bit 6
        {winter, {"00:30/0x01"}, "23:30/0x40"},        // the same in standard time of a DST zone
        {summer, {"00:30/0x01"}, "22:30/0x40"},        // two hours ahead in daylight-saving time
        {summer, {"12:00/0x41", "01:59/0x7f"}, "10:00/0x41,23:59/0x7f"},
        {"XST+3", {"23:45/0x40", "20:59/0x02"}, "02:45/0x01,23:59/0x02"}, // behind UTC: forward to bit 0
        {"IST-5:30", {"03:10/0x02", "05:29/0x01"}, "21:40/0x01,23:59/0x40"}, // minutes borrow an hour
        {"UTC0", {"07:05/0x15"}, "07:05/0x15"},
    };
    for (const ScheduleCase &c : cases) {
        Board("");
        std::vector<std::string> args{"schedule", "1", std::to_string(c.entries.size())};
        args.insert(args.end(), c.entries.begin(), c.entries.end());
        EXPECT_EQ(0u, Probe(args, {{"TZ", c.tz}}).find("rc=0 "));
        std::string expected = "open rdwr\nschedule count=" + std::to_string(c.entries.size()) +
                               " enabled=1 entries=" + c.received +
                               "\nboard_type arg=null\nopen rdwr\ncontrol code=0x5700 length=0 data=\"\" last=0\n"
                               "close\nclose\n";
        EXPECT_EQ(expected, Requests()) << c.tz;
    }
}

TEST_F(BoardTest, ScheduleOnBoardTypeOneSwitchesEupOff)
{
    Board("board_type=1\nsuperio=0x53\n");
    EXPECT_EQ(0u, Probe({"schedule", "1", "1", "08:00/0x01"}, {{"TZ", "UTC0"}}).find("rc=0 "));
    std::string log = Requests();
    EXPECT_NE(std::string::npos, log.find("superio_read ldn=4 reg=0xfa\nsuperio_write ldn=4 reg=0xfa value=0x41\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("control code=0x5700")) << log;
}

TEST_F(BoardTest, ScheduleOffIsSentAsItIs)
{
    EXPECT_EQ(0u, Probe({"schedule", "0", "1", "00:30/0x01"}, {{"TZ", "XST-1"}}).find("rc=0 "));
    EXPECT_EQ("open rdwr\nschedule count=1 enabled=0 entries=00:30/0x01\nopen rdwr\n"
              "control code=0x5701 length=0 data=\"\" last=0\nclose\nclose\n",
              Requests());
}

TEST_F(BoardTest, BadSchedulesAreRefused)
{
    EXPECT_EQ("rc=-1 code=0x0d00", Probe({"schedule", "null", "0"}));
    EXPECT_EQ("rc=-1 code=0x0d00", Probe({"schedule", "1", "101"})); // the request holds 100
    EXPECT_EQ("rc=-1 code=0x0d00", Probe({"schedule", "1", "-1"}));
    EXPECT_EQ("", Requests());

    Board("fail=schedule\n");
    EXPECT_EQ("rc=-1 code=0x0000", Probe({"schedule", "1", "1", "08:00/0x01"}, {{"TZ", "UTC0"}}));
    EXPECT_EQ(std::string::npos, Requests().find("control")); // no switch after a failed schedule
    Board("fail=open\n");
    EXPECT_EQ("rc=-1 code=0x0000", Probe({"schedule", "1", "1", "08:00/0x01"}));
}

TEST_F(BoardTest, EupControlSetsAndClearsItsTwoBits)
{
    Board("superio=0x41\n");
    EXPECT_EQ("rc=0", Probe({"eup", "1"}));
    EXPECT_NE(std::string::npos, Requests().find("superio_write ldn=4 reg=0xfa value=0x53"));
    EXPECT_EQ("rc=0", Probe({"eup", "0"}));
    EXPECT_NE(std::string::npos, Requests().find("superio_write ldn=4 reg=0xfa value=0x41"));

    Board("fail=superio_read\n");
    EXPECT_EQ("rc=-1", Probe({"eup", "1"}));
    EXPECT_TRUE(box.SyslogHas("superio read faild."));
    EXPECT_EQ(std::string::npos, Requests().find("superio_write"));
    Board("fail=superio_write\n");
    EXPECT_EQ("rc=-1", Probe({"eup", "1"}));
    EXPECT_TRUE(box.SyslogHas("superio write faild."));
    Board("fail=open\n");
    EXPECT_EQ("rc=-1", Probe({"eup", "1"}));
    EXPECT_TRUE(box.SyslogHas("open zarnbios faild."));
}

TEST_F(BoardTest, ExpansionUnitAnswerIsCachedOnlyWhenPositive)
{
    Board("ebox=3\n");
    EXPECT_EQ("0 0", Probe({"ebox", "2"}));
    EXPECT_EQ("open rdwr\nebox\nclose\nopen rdwr\nebox\nclose\n", Requests()); // asked again
    Board("ebox=5\n");
    EXPECT_EQ("1 1", Probe({"ebox", "2"}));
    EXPECT_EQ("open rdwr\nebox\nclose\n", Requests()); // kept
    Board("ebox=0\n");
    EXPECT_EQ("0", Probe({"ebox", "1"}));
    Board("ebox=5\nfail=open\n");
    EXPECT_EQ("0", Probe({"ebox", "1"}));
}

TEST_F(BoardTest, StatusDumpRunsTheToolWithDState)
{
    box.CopyIn(BuiltProgram("platform/zarn_system_dump"), "/usr/zarn/sbin/zarn_system_dump");
    box.MakeDir("/run/platform");
    EXPECT_EQ("rc=0", Probe({"dump"}));
    EXPECT_EQ("DState\n", box.ReadFile("/run/platform/zarn_system_dump.args"));

    box.WriteFile("/run/platform/zarn_system_dump.status", "3\n");
    EXPECT_EQ("rc=0", Probe({"dump"})); // the tool's own status does not matter

    box.WriteFile("/run/platform/zarn_system_dump.kill", "");
    EXPECT_EQ("rc=-1", Probe({"dump"}));
    EXPECT_TRUE(box.SyslogHas("ZARNLIBCExecl(/usr/zarn/sbin/zarn_system_dump) failed"));
}

} // namespace
