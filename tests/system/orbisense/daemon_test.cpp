// The daemon as the appliance runs it: started by fork and exec, found
// through its pid file, fed tickets over gRPC by a monitoring service on
// 127.0.0.1, uploading to an HTTP server there, stopped and reloaded with
// signals.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_monitoring_service.h"
#include "support/canned_http_server.h"
#include "support/wait.h"
#include "system/must.h"
#include "transmitter_box.h"

namespace {

using namespace std::chrono_literals;
using zarn::test::Appliance;
using zarn::test::CannedHttpServer;
using zarn::test::FakeMonitoringService;
using zarn::test::kWebApiDir;
using zarn::test::WaitUntil;

constexpr const char kPidFile[] = "/var/run/zarnorb_debug_dat_transmitter.pid";
// The worker's read of its configuration, in the daemon's file.
constexpr const char kGrpcRead[] = "ConfServerUrl(\"grpc_server\"";

// Plays both servers the daemon talks to and gives the appliance their addresses before a test
// starts anything. Most tests begin with Start; those whose worker cannot open the ticket stream
// launch the daemon themselves, since Start would wait for that stream.
class Daemon : public ::testing::Test {
protected:
    void SetUp() override { zarn::test::LayOutTransmitter(box, service.Address(), http.Url()); }
    // Runs after a failed assertion too, so a daemon, worker or child still held up does not
    // outlive its test. With nothing left to kill the error text is dropped.
    void TearDown() override { box.Sh("kill -KILL $(pidof zarnorb_debug_dat_transmitter) 2>/dev/null"); }

    // Starts the daemon and returns its pid (inside the appliance) once the
    // pid file names a living process.
    std::string Start()
    {
        // Status 0 here says only that the launch returned, not that the daemon is up; the pid
        // file and the stream are polled for that.
        zarn::test::Must(box.Run({zarn::test::kDaemonPath}), "daemon start");
        std::string pid;
        EXPECT_TRUE(WaitUntil([&] {
            // A missing file fails at cat, and a pid left over from an ended daemon fails at kill
            // -0. This matters when a test starts the daemon a second time in the same appliance.
            auto r = box.Sh(std::string("p=$(cat ") + kPidFile + ") && kill -0 $p && echo $p");
            pid = r.out.substr(0, r.out.find('\n'));
            return r.status == 0 && !pid.empty();
        })) << "no living pid in the pid file";
        EXPECT_TRUE(service.WaitConnected(30s)) << "the worker did not open the ticket stream";
        return pid;
    }
    // Signal 0 delivers nothing and only asks whether the process exists.
    bool Alive(const std::string &pid) const { return box.Sh("kill -0 " + pid + " 2>/dev/null").status == 0; }
    // Main process, worker and transmitting children share one program name, so all of them are
    // listed. The output "12 34\n" is cut at the blank and the newline into "12" and "34"; no
    // process gives empty output and an empty list.
    std::vector<std::string> Pids() const
    {
        std::vector<std::string> pids;
        std::string out = box.Sh("pidof zarnorb_debug_dat_transmitter").out;
        for (std::size_t pos = 0; pos < out.size();) {
            auto end = out.find_first_of(" \n", pos);
            if (end == std::string::npos) end = out.size();
            if (end > pos) pids.push_back(out.substr(pos, end - pos));
            pos = end + 1;
        }
        return pids;
    }
    // Counts lines, not occurrences: a line that holds the fragment twice adds one.
    int Count(const std::string &fragment) const
    {
        int n = 0;
        for (auto &l : box.Syslog()) n += l.find(fragment) != std::string::npos;
        return n;
    }

    // Members are destroyed in reverse order, so the appliance goes first and the servers outlast
    // the processes that talk to them. Keep box last.
    FakeMonitoringService service;
    CannedHttpServer http{{{R"({"success":true})"}}};
    Appliance box;
};

// Follows a ticket through the whole chain: answer 0 on the stream, an upload, then a status
// report. Each accepted ticket therefore makes two HTTP requests, which is why the waits are for 2
// and then 4.
TEST_F(Daemon, AnswersATicketUploadsReportsAndStopsOnSigterm)
{
    const std::string pid = Start();
    // A second instance finds the pid file held.
    zarn::test::Must(box.Run({zarn::test::kDaemonPath}), "second start");
    EXPECT_TRUE(WaitUntil([&] { return box.SyslogHas("Failed to write pid file=/var/run/zarnorb_debug_dat_transmitter.pid"); }));
    // The refused instance also launches with status 0, so its failure shows only in the log, and
    // the file must still hold the first pid.
    EXPECT_EQ(box.ReadFile(kPidFile), pid + "\n");

    service.Queue("tok-e2e", {"app1", "app2"});
    EXPECT_EQ(service.WaitAnswers(1, 30s), std::vector<int>{0});
    ASSERT_TRUE(http.WaitRequests(2, 60s));
    EXPECT_EQ(http.Requests()[0].target, "/orbisense/ps_files");
    EXPECT_EQ(http.Requests()[0].headers["auth-token"], "tok-e2e");
    EXPECT_NE(http.Requests()[0].body.find("debug data"), std::string::npos);
    EXPECT_EQ(http.Requests()[1].body, R"({"serial_number":"SN123","status":"Success"})");
    // This line marks the end of a transmit. Queuing the next ticket earlier could get it answered
    // 1 as busy.
    EXPECT_TRUE(WaitUntil([&] { return Count("Notify worker process") == 1; })) << "the ticket is done";
    EXPECT_FALSE(box.Exists("/tmp/debug.dat"));

    // The next ticket is taken once the first is done.
    service.Queue("tok-2", {"app1"});
    EXPECT_EQ(service.WaitAnswers(2, 30s), (std::vector<int>{0, 0}));
    ASSERT_TRUE(http.WaitRequests(4, 60s));

    box.Sh("kill -TERM " + pid);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(pid); }, 10s)) << "the main process ends on SIGTERM";
    EXPECT_TRUE(WaitUntil([&] { return Pids().empty(); }, 10s)) << "the worker follows it";
    // Both tokens used here begin with "tok-", so one search covers them.
    for (auto &l : box.Syslog()) EXPECT_EQ(l.find("tok-"), std::string::npos) << l;

    // Each process's lines name the daemon's file at the statement there
    // that logs them.
    const auto lines = zarn::test::SyslogLinesFrom(box, "debug_dat_transmitter.cpp");
    EXPECT_GE(lines.size(), 10u) << "the main process, the worker and the children logged";
    const auto source = zarn::test::TransmitterSource("debug_dat_transmitter.cpp");
    for (const auto &l : lines)
        EXPECT_TRUE(zarn::test::LogsAt(source, l.line, l.message)) << l.line << " " << l.message;
}

// The stream hands out a ticket only after the previous one was answered, so the answers stand in
// queue order: 0 for the long token, 1 and 1 for the two with control characters, 0 for the last.
TEST_F(Daemon, TakesAnyTokenTheRecordCarriesAndRefusesOneNoHeaderCanHold)
{
    Start();
    const std::string long_token(1500, 'L');
    service.Queue(long_token, {"a"});
    EXPECT_EQ(service.WaitAnswers(1, 30s), std::vector<int>{0});
    ASSERT_TRUE(http.WaitRequests(2, 60s)) << "an accepted ticket is collected, uploaded and reported";
    EXPECT_EQ(http.Requests()[0].headers["auth-token"], long_token);
    EXPECT_EQ(http.Requests()[1].headers["auth-token"], long_token);
    EXPECT_EQ(http.Requests()[1].body, R"({"serial_number":"SN123","status":"Success"})");
    // The first transmit must be over before the bad tokens go out, or a 1 could mean busy instead
    // of refused.
    ASSERT_TRUE(WaitUntil([&] { return Count("Notify worker process") == 1; }));

    // Tokens that cannot go into a header are answered 1 and go no further.
    service.Queue("tok\r\nX-Injected: 1", {"b"});
    // The explicit length takes in the control byte: three letters and \x01 make 4.
    service.Queue(std::string("tok\x01", 4), {"b"});
    service.Queue("tok-after", {"c"});
    EXPECT_EQ(service.WaitAnswers(4, 30s), (std::vector<int>{0, 1, 1, 0}));
    ASSERT_TRUE(http.WaitRequests(4, 60s));
    EXPECT_EQ(http.Requests()[2].headers["auth-token"], "tok-after");
    EXPECT_EQ(http.Requests().size(), 4u);
    // Collecting makes two web API calls for a ticket, so 4 calls are those of the two accepted
    // ones.
    EXPECT_EQ(zarn::test::WebApiCalls(box).size(), 4u) << "the refused tickets were never collected";
    EXPECT_FALSE(box.SyslogHas("Something wrong for the ticket information"));
    // Eight letters are enough to find the token even where a log line cut it short.
    for (auto &l : box.Syslog()) EXPECT_EQ(l.find("LLLLLLLL"), std::string::npos) << "the token is never logged";
}

// The hold file keeps the first ticket's collection waiting in its second web API call, which
// gives the test a transmit that lasts as long as it needs.
TEST_F(Daemon, TicketWhileOneRunsIsAnsweredBusyAndNothingIsHandedOver)
{
    box.WriteFile(std::string(kWebApiDir) + "/hold", "");
    Start();
    service.Queue("tok-a", {"a"});
    EXPECT_EQ(service.WaitAnswers(1, 30s), std::vector<int>{0});
    // Two recorded calls prove that the child is inside the held call; only then is the second
    // ticket certain to meet a running transmit.
    ASSERT_TRUE(WaitUntil([&] { return zarn::test::WebApiCalls(box).size() == 2; })) << "the status call waits";
    service.Queue("tok-b", {"b"});
    EXPECT_EQ(service.WaitAnswers(2, 30s), (std::vector<int>{0, 1}));
    box.Remove(std::string(kWebApiDir) + "/hold");
    ASSERT_TRUE(http.WaitRequests(2, 60s));
    EXPECT_EQ(http.Requests()[0].headers["auth-token"], "tok-a");
    ASSERT_TRUE(WaitUntil([&] { return Count("Notify worker process") == 1; }));
    // After the pause of 2 or 3 s the worker takes the next one again.
    service.Queue("tok-c", {"c"});
    EXPECT_EQ(service.WaitAnswers(3, 30s), (std::vector<int>{0, 1, 0}));
    ASSERT_TRUE(http.WaitRequests(4, 60s));
    EXPECT_EQ(http.Requests()[2].headers["auth-token"], "tok-c");
    // Two calls each for tok-a and tok-c make 4; a collected tok-b would have raised the count.
    EXPECT_EQ(zarn::test::WebApiCalls(box).size(), 4u) << "tok-b was never collected";
}

TEST_F(Daemon, SigtermDuringATransmitLetsTheChildFinish)
{
    box.WriteFile(std::string(kWebApiDir) + "/hold", "");
    const std::string pid = Start();
    service.Queue("tok-a", {"a"});
    EXPECT_EQ(service.WaitAnswers(1, 30s), std::vector<int>{0});
    ASSERT_TRUE(WaitUntil([&] { return zarn::test::WebApiCalls(box).size() == 2; }));
    box.Sh("kill -TERM " + pid);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(pid); }, 10s));
    // The collection is still held, so nothing can have been uploaded when the main process is
    // gone.
    EXPECT_EQ(http.Connections(), 0);
    // The running child does not hold the pid file: the daemon can start anew.
    const std::string again = Start();
    EXPECT_NE(again, pid);
    box.Sh("kill -TERM " + again);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(again); }, 10s));
    // Released only after both main processes have ended, so the upload that follows can come only
    // from the child left by the first.
    box.Remove(std::string(kWebApiDir) + "/hold");
    ASSERT_TRUE(http.WaitRequests(2, 60s)) << "the child uploads and reports on its own";
    EXPECT_EQ(http.Requests()[1].body, R"({"serial_number":"SN123","status":"Success"})");
    EXPECT_TRUE(WaitUntil([&] { return Pids().empty(); }, 10s)) << "child and worker end";
}

TEST_F(Daemon, SighupReconfiguresTheMainProcessLogging)
{
    const std::string pid = Start();
    // Stops before the debug state, so it matches reloads with debug on and off alike.
    const std::string line = "logging reconfigured in " + pid + " (debug ";
    ASSERT_TRUE(WaitUntil([&] { return Count(line) == 1; })) << "once at start";
    box.WriteFile("/usr/zarn/etc/orbisense/debug", "yes\n");
    box.Sh("kill -HUP " + pid);
    // The setting was written before the signal, so a line with "on)" shows that the reload read
    // the file again.
    EXPECT_TRUE(WaitUntil([&] { return Count(line + "on)") == 1; }));
    EXPECT_TRUE(Alive(pid));
    // One line from the start and one from the signal.
    EXPECT_EQ(Count(line), 2) << "one reload per signal";
}

TEST_F(Daemon, AKilledWorkerIsLoggedOnceAndTheDaemonExits)
{
    // No ticket is queued, so the only pid besides the main one is the worker's.
    const std::string pid = Start();
    std::string worker;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto &p : Pids())
            if (p != pid) worker = p;
        return !worker.empty();
    }));
    box.Sh("kill -KILL " + worker);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(pid); }, 10s));
    EXPECT_EQ(Count("The worker process has gone, the daemon stops"), 1);
}

TEST_F(Daemon, FifoAsConfigurationWedgesNoProcessAndSigtermLeavesNone)
{
    // mkfifo fails on an existing path, so the regular file has to go first.
    box.Remove("/usr/zarn/etc/zarnvexserver.conf");
    ASSERT_EQ(box.Sh("mkfifo /usr/zarn/etc/zarnvexserver.conf").status, 0);
    zarn::test::Must(box.Run({zarn::test::kDaemonPath}), "daemon start");
    // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here. The
    // test waits only for the pid file, as the worker gets no server address to connect to.
    ASSERT_TRUE(WaitUntil([&] { return box.Exists(kPidFile) && !box.ReadFile(kPidFile).empty(); }));
    EXPECT_TRUE(WaitUntil([&] {
        return zarn::test::SyslogFrom(box, "debug_dat_transmitter.cpp",
                                      "Failed to read conf from: [/usr/zarn/etc/zarnvexserver.conf]", kGrpcRead);
    })) << "the worker read the configuration without waiting on it, and logs it as the daemon";
    box.Sh(std::string("kill -TERM $(cat ") + kPidFile + ") 2>/dev/null");
    EXPECT_TRUE(WaitUntil([&] { return Pids().empty(); }, 10s)) << "no process of the daemon is left";
}

TEST_F(Daemon, ConfigurationOthersMayWriteIsNotReadAndNoTicketIsTaken)
{
    // The content is written back unchanged with mode 0666, so only the permissions can be the
    // reason for the refusal.
    box.WriteFile("/usr/zarn/etc/zarnvexserver.conf", box.ReadFile("/usr/zarn/etc/zarnvexserver.conf"), 0666);
    zarn::test::Must(box.Run({zarn::test::kDaemonPath}), "daemon start");
    EXPECT_TRUE(WaitUntil([&] { return box.SyslogHas("Failed to get grpc server url"); }));
    EXPECT_TRUE(zarn::test::SyslogFrom(box, "debug_dat_transmitter.cpp",
                                       "/usr/zarn/etc/zarnvexserver.conf is writable by others, not read", kGrpcRead));
    EXPECT_TRUE(WaitUntil([&] { return Pids().empty(); }, 10s)) << "without its worker the daemon stops";
    EXPECT_FALSE(service.WaitConnected(0s)) << "the request channel named there was never opened";
}

} // namespace
