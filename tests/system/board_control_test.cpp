// The board-control device, the hardware version and revision, the serial
// line and the status dump, called inside the appliance sandbox. The device
// is the test-only stand-in linked into this test program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "hw_seams.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::InAppliance;

constexpr const char *kState = "/run/platform/zarnbios/state";
constexpr const char *kBoardLog = "/run/platform/zarnbios/log";

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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

    std::string Requests() const { return box.ReadFile(kBoardLog); }

    Appliance box;
};

// What a version or revision reader returned, and the text it left.
struct Answer {
    int rc;
    std::string text; // empty unless rc is 0
};

Answer Read(int (*reader)(char *, int), bool null_buffer = false)
{
    char buf[256];
    std::memset(buf, 'X', sizeof buf);
    const int rc = reader(null_buffer ? nullptr : buf, static_cast<int>(sizeof buf));
    return {rc, rc == 0 ? std::string(buf) : std::string()};
}

TEST_F(BoardTest, HardwareVersionIsCutAtDashJ)
{
    struct Case {
        const char *file;
        int rc;
        const char *text;
    } cases[] = {
        {"NXM4200-j2 extra\n", 0, "NXM4200"},
        {"NXM4200\n", 0, "NXM4200\n"}, // the newline stays for prefix compares
        {"", -1, ""},
    };
    for (const Case &c : cases) {
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", c.file);
        InAppliance(box, [&] {
            const Answer a = Read(ZARNHwVersionGet);
            EXPECT_EQ(a.rc, c.rc) << c.file;
            EXPECT_EQ(a.text, c.text) << c.file;
        });
    }
    InAppliance(box, [] { EXPECT_EQ(Read(ZARNHwVersionGet, true).rc, -1); });
    box.Remove("/proc/sys/kernel/zarn_hw_version");
    InAppliance(box, [] { EXPECT_EQ(Read(ZARNHwVersionGet).rc, -1); });
}

TEST_F(BoardTest, HardwareRevisionIsTrimmedAndMayBeEmpty)
{
    box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "  r2 \t\n");
    InAppliance(box, [] {
        const Answer a = Read(ZARNHwRevisionGet);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.text, "r2");
    });

    box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "");
    InAppliance(box, [] {
        const Answer a = Read(ZARNHwRevisionGet);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.text, "");
    });
    EXPECT_TRUE(box.SyslogHas("file is empty, assuming the first revision."));

    InAppliance(box, [] { EXPECT_EQ(Read(ZARNHwRevisionGet, true).rc, -1); });
    EXPECT_TRUE(box.SyslogHas("parameter error."));

    box.Remove("/proc/sys/kernel/zarn_hw_revision");
    InAppliance(box, [] { EXPECT_EQ(Read(ZARNHwRevisionGet).rc, -1); });
    EXPECT_TRUE(box.SyslogHas("can't open /proc/sys/kernel/zarn_hw_revision."));
}

TEST_F(BoardTest, ControlCommandsGoToTheDeviceWithTheirCode)
{
    struct Case {
        int code;
        unsigned type;
        const char *request;
    } cases[] = {
        {0x5500, 7, "control code=0x5500 length=0 data=\"\" last=0"}, // RC power on
        {0x5600, 7, "control code=0x5600 length=0 data=\"\" last=0"}, // RC power off
        {0x5700, 3, "control code=0x5700 length=0 data=\"\" last=0"}, // power-on schedule on
        {0x5701, 3, "control code=0x5701 length=0 data=\"\" last=0"}, // and off
        {-2, 1, "control code=0xfffffffffffffffe length=0 data=\"\" last=0"}, // sign-extended
    };
    for (const Case &c : cases) {
        Board("");
        InAppliance(box, [&] { EXPECT_EQ(ZARNHwExternalControl(c.code, 0, nullptr, c.type), 0); });
        EXPECT_EQ(std::string("open rdwr\n") + c.request + "\nclose\n", Requests()) << c.code;
    }
}

TEST_F(BoardTest, ControlResultIsTheIoctlResult)
{
    Board("control_result=5\n");
    InAppliance(box, [] { EXPECT_EQ(ZARNHwExternalControl(0x5500, 0, nullptr, 7), 5); });
    Board("fail=control\n");
    InAppliance(box, [] { EXPECT_EQ(ZARNHwExternalControl(0x5500, 0, nullptr, 7), -1); });
    Board("fail=open\n");
    InAppliance(box, [] { EXPECT_EQ(ZARNHwExternalControl(0x5500, 0, nullptr, 7), -1); });
}

TEST_F(BoardTest, ControlDataIsTextCutAt127Characters)
{
    const std::string longer(200, 'a');
    InAppliance(box, [&] { EXPECT_EQ(ZARNHwExternalControl(0x4002, 200, longer.c_str(), 1), 0); });
    EXPECT_NE(std::string::npos, Requests().find("length=200 data=\"" + std::string(127, 'a') + "\" last=0"))
        << Requests();

    Board("");
    InAppliance(box, [] { EXPECT_EQ(ZARNHwExternalControl(0x4002, 3, "abcdef", 1), 0); });
    EXPECT_NE(std::string::npos, Requests().find("length=3 data=\"abc\" last=0")) << Requests();
}

TEST_F(BoardTest, BadControlTypesAndArgumentsSendNothing)
{
    for (unsigned type : {0u, 9u, 100u, 105u}) {
        InAppliance(box, [&] { EXPECT_EQ(ZARNHwExternalControl(0x5500, 0, nullptr, type), -1); });
        EXPECT_TRUE(box.SyslogHas("CheckControlType failed, type=" + std::to_string(type))) << type;
    }
    InAppliance(box, [] {
        EXPECT_EQ(ZARNHwExternalControl(0x5500, 4, nullptr, 7), -1); // data missing
    });
    InAppliance(box, [] {
        EXPECT_EQ(ZARNHwExternalControl(0x5500, -1, "x", 7), 0); // negative length
    });
    EXPECT_EQ("", Requests());
    for (unsigned type : {1u, 8u, 101u, 104u})
        InAppliance(box, [&] { EXPECT_EQ(ZARNHwExternalControl(0x5500, 0, nullptr, type), 0) << type; });
}

TEST_F(BoardTest, DebugMarkerLogsTheControlType)
{
    InAppliance(box, [] { ZARNHwExternalControl(0x5500, 0, nullptr, 7); });
    EXPECT_FALSE(box.SyslogHas("CheckControlType, type=7"));
    box.WriteFile("/tmp/hwexternalctl_dbg", "");
    InAppliance(box, [] { ZARNHwExternalControl(0x5500, 0, nullptr, 7); });
    EXPECT_TRUE(box.SyslogHas("CheckControlType, type=7"));
}

// The board's second serial line as a pty whose other end the caller holds.
zarn::UniqueFd OpenUart()
{
    ::mkdir("/dev/pts", 0755);
    ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666");
    zarn::UniqueFd master(::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    int n = 0;
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ioctl(master.get(), TIOCGPTN, &n) != 0)
        return {};
    ::unlink(ZARN_HW_UART2_DEVICE);
    if (::symlink(("/dev/pts/" + std::to_string(n)).c_str(), ZARN_HW_UART2_DEVICE) != 0) return {};
    return master;
}

// What reached the other end of the line: the bytes awaited (the line may
// hand them on a little later than the call returned, so they are waited
// for, up to 10 s), then anything more already there.
std::string Drain(int master, size_t awaited)
{
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, got.size() < awaited ? 10000 : 0) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        const ssize_t r = ::read(master, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// One command on the serial line: its result, what the line carried, and
// how long the call took.
struct Sent {
    int rc;
    std::string bytes;
    long long ms;
};

Sent OnUart(int code, int length, size_t awaited)
{
    zarn::UniqueFd master = OpenUart();
    if (!master) {
        ADD_FAILURE() << "no pty for the serial line: " << std::strerror(errno);
        return {-9, "", 0};
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = ZARNHwExternalControl(code, length, "x", 7);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {rc, Drain(master.get(), awaited), static_cast<long long>(ms.count())};
}

TEST_F(BoardTest, SerialLineGetsTheCommandLetters)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    struct Case {
        int code;
        std::string sent;
    } cases[] = {
        {0x5500, "q"},  {0x5600, "p"},   {0x5700, "s"},   {0x5701, "r"},           {0x5101, "@"},
        {0x5205, "LA1"}, {0x5207, "LA3"}, {0x4002, "4"},   {0x0812, "8"},           {0x1003, "8"},
        {0x0901, ";"},  {0x1105, ";"},   {0x7777, std::string(1, '\0')}, {0x5801, "t"},
    };
    for (const Case &c : cases) {
        InAppliance(box, [&] {
            const Sent s = OnUart(c.code, 0, c.sent.size());
            EXPECT_EQ(s.rc, 0) << std::hex << c.code;
            EXPECT_EQ(s.bytes, c.sent) << std::hex << c.code;
        });
    }
    EXPECT_EQ("", Requests()); // nothing through the board-control device
}

TEST_F(BoardTest, SerialLetterTwoWaitsBeforeItIsSent)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    InAppliance(box, [] {
        const Sent s = OnUart(0x5302, 0, 1);
        ASSERT_EQ(s.rc, 0);
        ASSERT_EQ(s.bytes, "2");
        EXPECT_GE(s.ms, 600);
    });
}

// The library's pauses as the serial commands ask them, in milliseconds.
std::vector<long long> gPauses;

void RecordPause(std::chrono::microseconds pause)
{
    gPauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count());
}

// The controller's pauses before letters "3" and "2" are the library's own:
// they go through its sleep, which a test may take instead of waiting.
TEST_F(BoardTest, SerialPausesGoThroughTheLibrarySleep)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    struct Case {
        int code;
        std::string sent;
        std::vector<long long> pauses;
    } cases[] = {
        {0x5301, "3", {1200}},
        {0x5302, "2", {600}},
        {0x5400, "1", {}},
    };
    for (const Case &c : cases) {
        InAppliance(box, [&] {
            gPauses.clear();
            zarn::hw::SleepSet(RecordPause);
            const Sent s = OnUart(c.code, 0, c.sent.size());
            zarn::hw::SleepSet(nullptr);
            EXPECT_EQ(s.rc, 0) << std::hex << c.code;
            EXPECT_EQ(s.bytes, c.sent) << std::hex << c.code;
            EXPECT_EQ(gPauses, c.pauses) << std::hex << c.code;
        });
    }
}

TEST_F(BoardTest, SerialLineFailuresAndNegativeLength)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "supportuart2=\"yes\"\n");
    InAppliance(box, [] {
        const Sent s = OnUart(0x5500, -1, 0);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.bytes, "");
    });
    box.Remove("/dev/ttyS1");
    InAppliance(box, [] { EXPECT_EQ(ZARNHwExternalControl(0x5500, 0, nullptr, 7), -1); });
    EXPECT_TRUE(box.SyslogHas("open uart2 error, error=(2)No such file or directory"));
}

// One power-on time, local or UTC.
struct At {
    unsigned hour, minute, weekdays;
};

// Local times of a schedule as the board receives them in UTC.
struct ScheduleCase {
    std::string tz;
    std::vector<At> entries; // local time
    std::string received;    // hour:minute/mask, UTC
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

// What setting a schedule returned, and the error record's code after it.
struct Scheduled {
    int rc;
    int code;
};

// Sets the schedule in the time zone tz (the process's own when empty).
Scheduled Schedule(int enabled, int count, const std::vector<At> &entries, const std::string &tz = "")
{
    if (!tz.empty()) {
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    AutoPowerOnSchedule s{};
    s.enabled = enabled;
    s.count = count;
    for (size_t i = 0; i < entries.size() && i < AUTO_POWERON_MAX_ENTRIES; ++i)
        s.entries[i] = AutoPowerOnEntry{static_cast<uint8_t>(entries[i].minute), static_cast<uint8_t>(entries[i].hour),
                                        static_cast<uint8_t>(entries[i].weekdays)};
    ZARNLIBCErrorSet(0, "", 0);
    const int rc = ZARNAutoPowerOnHwSet(&s);
    return {rc, ZARNLIBCErrorCodeGet()};
}

TEST_F(BoardTest, ScheduleIsProgrammedInUtc)
{
    const std::string summer = ZoneWithDaylightSaving(true);
    const std::string winter = ZoneWithDaylightSaving(false);
    ASSERT_TRUE(InDaylightSaving(summer));
    ASSERT_FALSE(InDaylightSaving(winter));
    const ScheduleCase cases[] = {
        {"XST-1", {{0, 30, 0x01}}, "23:30/0x40"},                 // one hour ahead: back over midnight to bit 6
        {winter, {{0, 30, 0x01}}, "23:30/0x40"},                  // the same in standard time of a DST zone
        {summer, {{0, 30, 0x01}}, "22:30/0x40"},                  // two hours ahead in daylight-saving time
        {summer, {{12, 0, 0x41}, {1, 59, 0x7f}}, "10:00/0x41,23:59/0x7f"},
        {"XST+3", {{23, 45, 0x40}, {20, 59, 0x02}}, "02:45/0x01,23:59/0x02"}, // behind UTC: forward to bit 0
        {"IST-5:30", {{3, 10, 0x02}, {5, 29, 0x01}}, "21:40/0x01,23:59/0x40"}, // minutes borrow an hour
        {"UTC0", {{7, 5, 0x15}}, "07:05/0x15"},
    };
    for (const ScheduleCase &c : cases) {
        Board("");
        InAppliance(box, [&] {
            EXPECT_EQ(Schedule(1, static_cast<int>(c.entries.size()), c.entries, c.tz).rc, 0) << c.tz;
        });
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
    InAppliance(box, [] { EXPECT_EQ(Schedule(1, 1, {{8, 0, 0x01}}, "UTC0").rc, 0); });
    std::string log = Requests();
    EXPECT_NE(std::string::npos, log.find("superio_read ldn=4 reg=0xfa\nsuperio_write ldn=4 reg=0xfa value=0x41\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("control code=0x5700")) << log;
}

TEST_F(BoardTest, ScheduleOffIsSentAsItIs)
{
    InAppliance(box, [] { EXPECT_EQ(Schedule(0, 1, {{0, 30, 0x01}}, "XST-1").rc, 0); });
    EXPECT_EQ("open rdwr\nschedule count=1 enabled=0 entries=00:30/0x01\nopen rdwr\n"
              "control code=0x5701 length=0 data=\"\" last=0\nclose\nclose\n",
              Requests());
}

TEST_F(BoardTest, BadSchedulesAreRefused)
{
    InAppliance(box, [] {
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNAutoPowerOnHwSet(nullptr), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    });
    for (int count : {101, -1}) { // the request holds 100
        InAppliance(box, [&] {
            const Scheduled s = Schedule(1, count, {});
            EXPECT_EQ(s.rc, -1) << count;
            EXPECT_EQ(s.code, 0x0d00) << count;
        });
    }
    EXPECT_EQ("", Requests());

    Board("fail=schedule\n");
    InAppliance(box, [] {
        const Scheduled s = Schedule(1, 1, {{8, 0, 0x01}}, "UTC0");
        EXPECT_EQ(s.rc, -1);
        EXPECT_EQ(s.code, 0x0000);
    });
    EXPECT_EQ(std::string::npos, Requests().find("control")); // no switch after a failed schedule
    Board("fail=open\n");
    InAppliance(box, [] {
        const Scheduled s = Schedule(1, 1, {{8, 0, 0x01}});
        EXPECT_EQ(s.rc, -1);
        EXPECT_EQ(s.code, 0x0000);
    });
}

TEST_F(BoardTest, EupControlSetsAndClearsItsTwoBits)
{
    Board("superio=0x41\n");
    InAppliance(box, [] { EXPECT_EQ(SuperioEupControl(1), 0); });
    EXPECT_NE(std::string::npos, Requests().find("superio_write ldn=4 reg=0xfa value=0x53"));
    InAppliance(box, [] { EXPECT_EQ(SuperioEupControl(0), 0); });
    EXPECT_NE(std::string::npos, Requests().find("superio_write ldn=4 reg=0xfa value=0x41"));

    Board("fail=superio_read\n");
    InAppliance(box, [] { EXPECT_EQ(SuperioEupControl(1), -1); });
    EXPECT_TRUE(box.SyslogHas("superio read faild."));
    EXPECT_EQ(std::string::npos, Requests().find("superio_write"));
    Board("fail=superio_write\n");
    InAppliance(box, [] { EXPECT_EQ(SuperioEupControl(1), -1); });
    EXPECT_TRUE(box.SyslogHas("superio write faild."));
    Board("fail=open\n");
    InAppliance(box, [] { EXPECT_EQ(SuperioEupControl(1), -1); });
    EXPECT_TRUE(box.SyslogHas("open zarnbios faild."));
}

TEST_F(BoardTest, ExpansionUnitAnswerIsCachedOnlyWhenPositive)
{
    Board("ebox=3\n");
    InAppliance(box, [] {
        EXPECT_EQ(EboxIsSupported(), 0);
        EXPECT_EQ(EboxIsSupported(), 0);
    });
    EXPECT_EQ("open rdwr\nebox\nclose\nopen rdwr\nebox\nclose\n", Requests()); // asked again
    Board("ebox=5\n");
    InAppliance(box, [] {
        EXPECT_EQ(EboxIsSupported(), 1);
        EXPECT_EQ(EboxIsSupported(), 1);
    });
    EXPECT_EQ("open rdwr\nebox\nclose\n", Requests()); // kept
    Board("ebox=0\n");
    InAppliance(box, [] { EXPECT_EQ(EboxIsSupported(), 0); });
    Board("ebox=5\nfail=open\n");
    InAppliance(box, [] { EXPECT_EQ(EboxIsSupported(), 0); });
}

TEST_F(BoardTest, StatusDumpRunsTheToolWithDState)
{
    box.CopyIn(BuiltProgram("platform/zarn_system_dump"), "/usr/zarn/sbin/zarn_system_dump");
    box.MakeDir("/run/platform");
    InAppliance(box, [] { EXPECT_EQ(ZARNSysStatusDump(), 0); });
    EXPECT_EQ("DState\n", box.ReadFile("/run/platform/zarn_system_dump.args"));

    box.WriteFile("/run/platform/zarn_system_dump.status", "3\n");
    InAppliance(box, [] { EXPECT_EQ(ZARNSysStatusDump(), 0); }); // the tool's own status does not matter

    box.WriteFile("/run/platform/zarn_system_dump.kill", "");
    InAppliance(box, [] { EXPECT_EQ(ZARNSysStatusDump(), -1); });
    EXPECT_TRUE(box.SyslogHas("ZARNLIBCExecl(/usr/zarn/sbin/zarn_system_dump) failed"));
}

} // namespace
