// The transmit child of a ticket inside the appliance: the collection
// through the web-API tool stand-in, the upload and the report checked on a
// canned HTTP server, the file removal and the done record.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "debug_dat_transmitter.h"
#include "multipart.h"
#include "orbisense/json_text.h"
#include "support/canned_http_server.h"
#include "system/in_appliance.h"
#include "transmitter.h"
#include "transmitter_box.h"
#include "unit/orbisense/transmitter_pauses.h"

namespace {

using zarn::test::Appliance;
using zarn::test::CannedHttpServer;
using zarn::test::CannedReply;
using zarn::test::InAppliance;
using zarn::test::kWebApiDir;
using zarn::test::ParseMultipart;

// Runs ticket records through the transmitter daemon and its child process in an appliance, with a
// CannedHttpServer as the remote end, and checks what was sent, logged and removed. Transmit
// starts the child, waits for it and reads the done record, while requests and syslog are examined
// once InAppliance has returned. Other tests call UpdateResult directly to cover retries, reply
// parsing and the reading of the configuration. Files under kWebApiDir shape the web API's replies
// and must be written before the ticket runs.
constexpr const char kOk[] = R"({"success":true})";
constexpr const char kPausesFile[] = "/tmp/pauses";

Json::Value Ticket(const std::string &token, std::vector<std::string> apps)
{
    Json::Value r(Json::objectValue);
    r["token"] = token;
    // Set to an empty array first, so a ticket without apps still carries an array and not a
    // missing member.
    r["apps"] = Json::Value(Json::arrayValue);
    for (auto &a : apps) r["apps"].append(a);
    return r;
}

// Pauses are written down, not slept; the fake clock moves by them, times
// a factor that lets a long wait run out in a few turns.
void FakeClock(DebugDatTransmitterDaemon &d, zarn::test::TransmitterPauses &pauses, int factor = 1)
{
    // Static, so that the clock and the pause hook share one value that outlives this call. It
    // only moves forward, also across several calls in one process.
    static std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    d.clock.now = [] { return now; };
    // The factor applies to the clock alone. With a factor of 20, a pause of 5 s moves the clock
    // by 100 s but is written down as 5.
    pauses.after = [factor](unsigned s) {
        now += std::chrono::seconds(s) * factor;
        // The pauses happen in the child process, whose memory the test cannot see, so they go to
        // a file. It is opened for appending and closed at each pause, so no line waits in a
        // buffer when the child ends.
        std::ofstream(kPausesFile, std::ios::app) << s << "\n";
    };
}

struct Outcome {
    int child_status = -1; // -1: no child was started
    // True only if a record could be read and its success member is true.
    bool done_record = false;
};

// Runs one ticket record through the main process's part and waits for the
// child; the done record is read from the main-to-worker pipe.
Outcome Transmit(const Json::Value &record, int clock_factor = 1)
{
    DebugDatTransmitterDaemon d;
    zarn::test::TransmitterPauses pauses;
    FakeClock(d, pauses, clock_factor);
    int p[2];
    // Without a pipe the default Outcome is returned, which reads as no child and no done record,
    // so a test expecting either fails.
    if (pipe(p) != 0) return {};
    // Has to be in place before the start: a refused record is reported as done from within
    // StartToTransmitDebugFile, as NotifyWorker below is reached only when a child exists.
    d.mainWriteFd.reset(p[1]);
    Outcome out;
    bool started = d.StartToTransmitDebugFile(record);
    if (started && d.transmitChild) {
        const zarn::WaitStatus st = d.transmitChild.Wait();
        // Death by a signal is mapped the way a shell does it, so signal 9 gives 137 and cannot be
        // mistaken for the expected statuses 0 and 1.
        out.child_status = st.exited() ? st.exit_status() : 128 + st.signal();
        d.NotifyWorker();
    }
    // The write end is still open in this process, so a blocking read would wait forever if no
    // record had been sent. Non-blocking, a missing record simply gives false.
    d.SetNonBlocking(p[0]);
    Json::Value done;
    out.done_record = d.ReadPipeRecord(p[0], done) && done["success"].asBool();
    close(p[0]);
    return out;
}

// A body that is not an object gives a fixed text, which makes the caller's comparison fail
// readably. Looking up a member by name in an array or a string would be an error in the JSON
// library.
std::string ReportStatus(const zarn::test::HttpRequest &r)
{
    Json::Value v;
    ZarnOrbisense::Json::FromString(r.body, v);
    return v.isObject() ? v["status"].asString() : "(not JSON)";
}

// The single canned reply answers the upload as well as the report. The server is a member, so its
// URL is already known when SetUp writes it into the box.
class TransmitChild : public ::testing::Test {
protected:
    void SetUp() override { zarn::test::LayOutTransmitter(box, "127.0.0.1:1", server.Url()); }
    Appliance box;
    CannedHttpServer server{{{kOk}}};
};

// The form parts behind the file of a ticket for apps "a" and "b".
void ExpectSerialAndApps(const std::vector<zarn::test::FormPart> &parts)
{
    // The indexes are not checked here, so callers first assert that there are four parts. Part 0
    // is the file itself.
    EXPECT_EQ(parts[1].name, "serial_number");
    EXPECT_EQ(parts[1].content, "SN123");
    EXPECT_EQ(parts[2].name, "debug_data_apps[0]");
    EXPECT_EQ(parts[2].content, "a");
    EXPECT_EQ(parts[3].name, "debug_data_apps[1]");
    EXPECT_EQ(parts[3].content, "b");
}

TEST_F(TransmitChild, UploadsTheFileAndReportsSuccess)
{
    // The different ending shows that the last bytes of the file arrived and not just a run of the
    // right character.
    box.WriteFile(std::string(kWebApiDir) + "/content", std::string(5000, 'x') + "end");
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok-1", {"a", "b"}));
        EXPECT_EQ(o.child_status, 0);
        EXPECT_TRUE(o.done_record);
        EXPECT_NE(access("/tmp/debug.dat", F_OK), 0) << "the uploaded file is removed";
    });
    // Order matters: the upload comes first and its report second, since the report carries the
    // upload's result.
    ASSERT_EQ(server.Requests().size(), 2u);
    auto upload = server.Requests()[0];
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.target, "/orbisense/ps_files");
    EXPECT_EQ(upload.headers["auth-token"], "tok-1");
    auto parts = ParseMultipart(upload);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "debug_file");
    EXPECT_EQ(parts[0].filename, "debug.dat");
    EXPECT_EQ(parts[0].content, std::string(5000, 'x') + "end");
    ExpectSerialAndApps(parts);

    auto report = server.Requests()[1];
    EXPECT_EQ(report.target, "/orbisense/ps_results");
    EXPECT_EQ(report.headers["content-type"], "application/json");
    EXPECT_EQ(report.headers["auth-token"], "tok-1");
    // An exact text comparison works because the JSON library writes object members sorted by key,
    // so serial_number comes before status.
    EXPECT_EQ(report.body, R"({"serial_number":"SN123","status":"Success"})");

    auto calls = zarn::test::WebApiCalls(box);
    ASSERT_EQ(calls.size(), 2u);
    // Values are passed to the tool as JSON, which is why the app list keeps its brackets and the
    // task id below its quotes.
    EXPECT_EQ(calls[0], R"(--exec api=ZARN.Core.SupportForm.Log version=1 method=collect user=admin app_list=["a","b"])");
    EXPECT_EQ(calls[1], R"(--exec api=ZARN.Core.SupportForm.Log version=1 method=status user=admin task_id="task-1")");
    for (auto &l : box.Syslog()) {
        EXPECT_EQ(l.find("tok-1"), std::string::npos) << "the token is never logged: " << l;
        EXPECT_EQ(l.find("conf-secret-value"), std::string::npos) << l;
    }
    EXPECT_TRUE(box.SyslogHas("Finish handling the request("));
}

// The reply claims success but names no task, so there is nothing to poll. The child gives up
// before the status call and still sends a report, so the remote end learns of the failure.
TEST_F(TransmitChild, CollectionWithoutTaskIdReportsGenerateFailure)
{
    box.WriteFile(std::string(kWebApiDir) + "/collect.reply", R"({"success":true,"data":{}})");
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok", {"a"}));
        EXPECT_EQ(o.child_status, 1);
        EXPECT_TRUE(o.done_record);
    });
    auto calls = zarn::test::WebApiCalls(box);
    ASSERT_EQ(calls.size(), 1u) << "no status call";
    ASSERT_EQ(server.Requests().size(), 1u) << "nothing uploaded, the result reported";
    EXPECT_EQ(ReportStatus(server.Requests()[0]), "Failed to generate debug file");
    EXPECT_TRUE(box.SyslogHas("Failed to execute log collection webapi: app list: [\"a\"], ret=["));
}

TEST_F(TransmitChild, CollectionThatNeverFinishesEndsWithAnEmptyPathAndIsNotUploaded)
{
    box.WriteFile(std::string(kWebApiDir) + "/status.reply", R"({"success":true,"data":{"finished":false}})");
    InAppliance(box, [] {
        // Each 5 s pause moves the clock by 100 s.
        Outcome o = Transmit(Ticket("tok", {"a"}), 20);
        EXPECT_EQ(o.child_status, 1);
    });
    ASSERT_EQ(server.Requests().size(), 1u) << "no upload";
    EXPECT_EQ(ReportStatus(server.Requests()[0]), "Failed to upload debug file to server");
    EXPECT_TRUE(box.SyslogHas("Debug dat file path is empty"));
    // Polled with 5 s pauses until more than 1199 s have passed on the clock.
    EXPECT_EQ(zarn::test::WebApiCalls(box).size(), 1u + 12u);
    // Twelve pauses of 5 s at twenty times the speed make 1200 s on the clock, the first total
    // above 1199. After eleven it stood at 1100 s. The file holds the unscaled seconds, so twelve
    // fives are expected.
    std::string fives;
    for (int i = 0; i < 12; ++i) fives += "5\n";
    EXPECT_EQ(box.ReadFile(kPausesFile), fives);
    EXPECT_TRUE(box.SyslogHas("The log collection did not finish in time"));
}

// The collection itself counts as successful here, so the empty path is noticed only at the
// transmit step. The report therefore speaks of a failed upload and not of a failed generation.
TEST_F(TransmitChild, CollectionFinishedWithAnEmptyPathIsAFailedUpload)
{
    box.WriteFile(std::string(kWebApiDir) + "/status.reply",
                  R"({"success":true,"data":{"finished":true,"path":""}})");
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok", {"a"}));
        EXPECT_EQ(o.child_status, 1);
        EXPECT_TRUE(o.done_record);
    });
    ASSERT_EQ(server.Requests().size(), 1u) << "no upload";
    EXPECT_EQ(server.Requests()[0].target, "/orbisense/ps_results");
    EXPECT_EQ(ReportStatus(server.Requests()[0]), "Failed to upload debug file to server");
    EXPECT_TRUE(box.SyslogHas("Debug dat file path is empty"));
    EXPECT_TRUE(box.SyslogHas("Failed to transmit debug.dat"));
    EXPECT_FALSE(box.SyslogHas("Failed to generagte debug.dat"));
}

TEST_F(TransmitChild, LinkAtTheDebugPathIsNeitherFollowedNorRemoved)
{
    box.WriteFile("/root/precious", "keep me\n");
    box.Sh("ln -s /root/precious /tmp/debug.dat");
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok", {"a"}));
        EXPECT_EQ(o.child_status, 1);
        struct stat st;
        // lstat looks at the link itself. stat would follow it to the target, and the check for a
        // link could then never hold.
        EXPECT_EQ(lstat("/tmp/debug.dat", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    });
    EXPECT_EQ(box.ReadFile("/root/precious"), "keep me\n");
    ASSERT_EQ(server.Requests().size(), 1u) << "only the report";
    EXPECT_EQ(server.Requests()[0].target, "/orbisense/ps_results");
    EXPECT_EQ(ReportStatus(server.Requests()[0]), "Failed to generate debug file");
}

// What stands at the debug path before the web API writes it: the tool
// leaves a file that is there alone, so the reply names the planted one.
struct PlantedDebugFile {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    const char *script; // as root in the appliance
};

// Without this the test framework would print the parameter as raw bytes in its messages.
void PrintTo(const PlantedDebugFile &c, std::ostream *os) { *os << c.name; }

// Joins the fixture's box and server with a parameter, so the test body can use both.
class TransmitChildPlanted : public TransmitChild, public ::testing::WithParamInterface<PlantedDebugFile> {};

TEST_P(TransmitChildPlanted, FileNotRootsAloneIsNeitherUploadedNorRemoved)
{
    box.WriteFile("/root/precious", "keep me\n", 0600);
    // Asserted, because a script that failed would leave nothing planted and the test would then
    // check the ordinary case.
    ASSERT_EQ(box.Sh(GetParam().script).status, 0);
    // Inode, owner and link count together show whether the file was replaced, given to someone
    // else or unlinked. If it were removed, the second stat would print nothing and differ as
    // well.
    const std::string before = box.Sh("stat -c '%i %u %h' /tmp/debug.dat").out;
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok", {"a"}));
        EXPECT_EQ(o.child_status, 1);
        EXPECT_TRUE(o.done_record);
    });
    EXPECT_EQ(box.Sh("stat -c '%i %u %h' /tmp/debug.dat").out, before) << "the planted file was touched";
    EXPECT_EQ(box.ReadFile("/root/precious"), "keep me\n");
    ASSERT_EQ(server.Requests().size(), 1u) << "only the report";
    EXPECT_EQ(server.Requests()[0].target, "/orbisense/ps_results");
    EXPECT_EQ(ReportStatus(server.Requests()[0]), "Failed to generate debug file");
    EXPECT_TRUE(box.SyslogHas("The debug file is not a regular file: /tmp/debug.dat"));
}

// The cases differ in what gives the file away. One belongs to another user, one is also a second
// link to such a file, and the third is a regular file of root's where the link count of 2 is the
// telling sign. Opening the fifo for reading in the ordinary way would block, as nobody writes to
// it.
INSTANTIATE_TEST_SUITE_P(
    Plants, TransmitChildPlanted,
    ::testing::Values(
        PlantedDebugFile{"OthersFile", "echo theirs > /tmp/debug.dat && chown 65534:65534 /tmp/debug.dat"},
        PlantedDebugFile{"HardLinkToOthersFile",
                         "echo theirs > /tmp/theirs && chown 65534:65534 /tmp/theirs && ln /tmp/theirs /tmp/debug.dat"},
        // Where the kernel lets users link files they cannot read.
        PlantedDebugFile{"HardLinkToRootsFile",
                         "echo 'root only' > /tmp/.roots && chmod 600 /tmp/.roots && ln /tmp/.roots /tmp/debug.dat"},
        PlantedDebugFile{"Fifo", "mkfifo /tmp/debug.dat && chown 65534:65534 /tmp/debug.dat"}),
    [](const auto &info) { return std::string(info.param.name); });

// The debug file changes size once its upload has begun, when the form
// has declared the file part's size: a log writer still at it, or the
// collection going on. The file is far larger than what the sockets hold, so
// it changes before the client has read it through.
constexpr std::uint64_t kChangingFileBytes = 40ull << 20;

TEST_F(TransmitChild, FileThatShrinksDuringTheUploadFailsEachTryAtOnce)
{
    // truncate makes a sparse file that reads as zero bytes, so 40 MiB cost hardly any disk space.
    ASSERT_EQ(box.Sh("truncate -s " + std::to_string(kChangingFileBytes) + " /tmp/debug.dat").status, 0);
    // The server's callback runs outside the appliance, so it needs the file's path as seen from
    // there.
    const std::string file = box.Path("/tmp/debug.dat");
    server.OnHead([file](const zarn::test::HttpRequest &r) {
        if (r.target == "/orbisense/ps_files") {
            ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        }
    });
    InAppliance(
        box,
        [] {
            Outcome o = Transmit(Ticket("tok", {"a"}));
            EXPECT_EQ(o.child_status, 1);
            EXPECT_TRUE(o.done_record);
            EXPECT_NE(access("/tmp/debug.dat", F_OK), 0) << "the file is still removed";
        },
        std::chrono::seconds(60));
    // A transfer left hanging must not hold the server's connection open.
    box.KillAll();
    ASSERT_EQ(server.Requests().size(), 1u) << "no upload was answered, the result reported";
    EXPECT_EQ(server.Requests()[0].target, "/orbisense/ps_results");
    EXPECT_EQ(ReportStatus(server.Requests()[0]), "Failed to upload debug file to server");
    // Uploads that were broken off count as connections but not as requests, which is why there
    // are six of the one and a single one of the other.
    EXPECT_EQ(server.Connections(), 5 + 1) << "five tries of the upload, then the report";
    // A pause also follows the fifth and last try, so there are as many pauses as tries.
    EXPECT_EQ(box.ReadFile(kPausesFile), "1\n1\n1\n1\n1\n");
    // Code 42 is libcurl's "aborted by callback": the client itself ends the transfer when the
    // file cannot supply the declared bytes, instead of waiting until a timeout.
    int aborted = 0;
    for (auto &l : box.Syslog()) aborted += l.find("curl_easy_perform() failed: CURLcode=[42]") != std::string::npos;
    EXPECT_EQ(aborted, 5);
}

TEST_F(TransmitChild, FileThatGrowsDuringTheUploadIsSentAsDeclaredWithTheFormWhole)
{
    ASSERT_EQ(box.Sh("truncate -s " + std::to_string(kChangingFileBytes) + " /tmp/debug.dat").status, 0);
    const std::string file = box.Path("/tmp/debug.dat");
    server.OnHead([file](const zarn::test::HttpRequest &r) {
        if (r.target != "/orbisense/ps_files") return;
        // Appends 1 MiB of a letter that the zero-filled file does not contain, so a single byte
        // sent from behind the declared size would be found below.
        std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1 << 20, 'Z');
    });
    InAppliance(
        box,
        [] {
            Outcome o = Transmit(Ticket("tok", {"a", "b"}));
            EXPECT_EQ(o.child_status, 0);
            EXPECT_TRUE(o.done_record);
        },
        std::chrono::seconds(60));
    ASSERT_EQ(server.Requests().size(), 2u);
    auto parts = ParseMultipart(server.Requests()[0]);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "debug_file");
    EXPECT_EQ(parts[0].content.size(), kChangingFileBytes);
    EXPECT_EQ(parts[0].content.find('Z'), std::string::npos) << "nothing behind the declared size";
    // The fields after the file prove that the form kept its shape. Surplus file bytes would have
    // pushed them out of place.
    ExpectSerialAndApps(parts);
    EXPECT_EQ(ReportStatus(server.Requests()[1]), "Success");
}

// Text of the web API in a log line is cut as the reply beside it is.
struct LongWebApiText {
    const char *name;
    const char *field;       // the reply file the long text goes into
    const char *reply_head;  // the reply, up to the long text
    const char *reply_tail;  // and after it
    std::size_t text_bytes;
    const char *logged;       // the message, up to the text
    const char *status_reply; // the status call's reply, when set
};

void PrintTo(const LongWebApiText &c, std::ostream *os) { *os << c.name; }

class TransmitChildLongText : public TransmitChild, public ::testing::WithParamInterface<LongWebApiText> {};

TEST_P(TransmitChildLongText, ReachesSyslogCut)
{
    const LongWebApiText &c = GetParam();
    const std::string text(c.text_bytes, 'T');
    box.WriteFile(std::string(kWebApiDir) + "/" + c.field, c.reply_head + text + c.reply_tail);
    if (c.status_reply) box.WriteFile(std::string(kWebApiDir) + "/status.reply", c.status_reply);
    // The faster clock matters for the collection that never finishes, which then runs out after
    // twelve polls. The other cases end before any long wait.
    InAppliance(box, [] { EXPECT_EQ(Transmit(Ticket("tok", {"a"}), 20).child_status, 1); });
    bool seen = false;
    for (auto &l : box.Syslog()) {
        EXPECT_LT(l.size(), 4096u) << l.substr(0, 200);
        // The text must be cut after exactly 1024 bytes and marked with three dots. A shorter cut
        // would not match, and neither would a longer one, since the dots have to follow directly.
        if (l.find(c.logged + text.substr(0, 1024) + "...") != std::string::npos) seen = true;
    }
    EXPECT_TRUE(seen) << c.logged;
}

// Linux limits a single program argument to 128 KiB. A task id of 200 KiB exceeds that, so the
// status call cannot be made, while one of 100 KiB still fits and gets as far as the timeout. The
// path is never handed to the tool, so its length only has to be refused when the file is opened.
INSTANTIATE_TEST_SUITE_P(
    Texts, TransmitChildLongText,
    ::testing::Values(
        // Too long to pass to the tool: the status call fails.
        LongWebApiText{"TaskIdOfAFailedStatus", "collect.reply", R"({"success":true,"data":{"task_id":")", R"("}})",
                       200 << 10, "Failed to check log collection status: task id: ", nullptr},
        LongWebApiText{"TaskIdOfACollectionOutOfTime", "collect.reply", R"({"success":true,"data":{"task_id":")",
                       R"("}})", 100 << 10, "The log collection did not finish in time: task id: ",
                       R"({"success":true,"data":{"finished":false}})"},
        LongWebApiText{"RefusedPath", "status.reply", R"({"success":true,"data":{"finished":true,"path":")",
                       R"("}})", 200 << 10, "The debug file is not a regular file: ", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TransmitChildRefused, UploadRefusedIsReportedAndTheFileStillRemoved)
{
    // The replies are used in order: the refusal answers the upload and the success answers the
    // report.
    CannedHttpServer server({{R"({"success":false,"error":"quota"})"}, {kOk}});
    Appliance box;
    zarn::test::LayOutTransmitter(box, "127.0.0.1:1", server.Url());
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok", {"a"}));
        EXPECT_EQ(o.child_status, 1);
        EXPECT_NE(access("/tmp/debug.dat", F_OK), 0);
    });
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(ReportStatus(server.Requests()[1]), "Failed to upload debug file to server");
    EXPECT_TRUE(box.SyslogHas(R"(Failed to send form server resp: {"success":false,"error":"quota"})"));
}

TEST(TransmitChildOverlongReply, IsAFailedUploadSentOnce)
{
    // A reply that would parse as success, were it not far too long.
    const std::string overlong = std::string(kOk) + std::string(1 << 20, ' ');
    // The first reply is 16 bytes of valid JSON and 1 MiB of blanks, far above the limit of 65536
    // bytes.
    CannedHttpServer server({{overlong}, {kOk}});
    Appliance box;
    zarn::test::LayOutTransmitter(box, "127.0.0.1:1", server.Url());
    InAppliance(box, [] {
        Outcome o = Transmit(Ticket("tok", {"a"}));
        EXPECT_EQ(o.child_status, 1);
        // The file comes into being at the first pause, so its absence shows that a reply once
        // received is final. Only transfers that break are repeated.
        EXPECT_NE(access(kPausesFile, F_OK), 0) << "no pause: nothing was tried again";
    });
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].target, "/orbisense/ps_files");
    EXPECT_EQ(server.Requests()[1].target, "/orbisense/ps_results");
    EXPECT_EQ(ReportStatus(server.Requests()[1]), "Failed to upload debug file to server");
    EXPECT_TRUE(box.SyslogHas("The server's reply is over 65536 bytes"));
}

struct BadRecord {
    const char *name;
    const char *json;
};

// Every record is valid JSON, as the assertion in the loop makes sure, but has the wrong shape.
// The token is sent as a header value, so a line end inside it would begin another header, and it
// is refused like the wrong types.
TEST_F(TransmitChild, BadTicketRecordsStartNothingAndAreDoneAtOnce)
{
    const BadRecord cases[] = {
        {"no token", R"({"apps":["a"]})"},
        {"token not a string", R"({"token":5,"apps":["a"]})"},
        {"apps not an array", R"({"token":"t","apps":"a"})"},
        {"an app not a string", R"({"token":"t","apps":[{"x":1}]})"},
        {"not an object", R"(["token","apps"])"},
        {"token with a line end", "{\"token\":\"t\\r\\nX-Evil: 1\",\"apps\":[]}"},
        {"empty token", R"({"token":"","apps":["a"]})"},
    };
    for (const auto &c : cases) {
        Json::Value record;
        ASSERT_TRUE(ZarnOrbisense::Json::FromString(c.json, record)) << c.name;
        // Transmit builds a new daemon and pipe for each case, so a done record from one case
        // cannot pass for that of the next.
        InAppliance(box, [&] {
            Outcome o = Transmit(record);
            EXPECT_EQ(o.child_status, -1) << c.name;
            EXPECT_TRUE(o.done_record) << c.name;
        });
    }
    // Checked after the loop, so these hold for all the cases together.
    EXPECT_TRUE(zarn::test::WebApiCalls(box).empty());
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(box.SyslogHas("Something wrong for the ticket information: "));
}

// The report against each kind of reply.
struct ReplyCase {
    const char *name;
    // Served one after the other, one for each try of the report.
    std::vector<CannedReply> replies;
    bool ok;
    // How many pauses of 1 s are expected, which equals the number of broken transfers.
    std::size_t pauses;
    // Null where no particular message is required.
    const char *logged;
};

class ReportReply : public ::testing::TestWithParam<ReplyCase> {};

// A page far longer than the logger's 255 characters: syslog gets it whole.
const std::string kLongPage = "<html>" + std::string(1500, 'x') + "</html>";
// Kept at namespace scope because ReplyCase stores only a pointer to the text, which has to stay
// valid until the tests have run.
const std::string kLongPageLogged = "Failed to parse server resp: " + kLongPage;

TEST_P(ReportReply, CountsOnlyAJsonObjectWithSuccessTrue)
{
    const ReplyCase &c = GetParam();
    CannedHttpServer server(c.replies);
    Appliance box;
    zarn::test::LayOutTransmitter(box, "", server.Url());
    InAppliance(box, [&] {
        ZarnOrbisense::Transmitter::DebugFileTransmitter t("tok");
        // The call runs in this process and not in a child, so the pauses can be read from the
        // object and need no file.
        zarn::test::TransmitterPauses pauses;
        // 7 is a result without a text of its own, so the body checked below says "Unknown".
        EXPECT_EQ(t.UpdateResult(7), c.ok);
        EXPECT_EQ(pauses.seconds, std::vector<unsigned>(c.pauses, 1));
    });
    if (c.logged) {
        EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged;
    }
    auto reqs = server.Requests();
    // back() on an empty list would be undefined, so the body is compared only when a request got
    // through.
    if (!reqs.empty()) {
        EXPECT_EQ(reqs.back().body, R"({"serial_number":"SN123","status":"Unknown"})");
    }
}

CannedReply Drop() { return {"", true}; }

// Four drops followed by a reply still succeed on the fifth try, after four pauses. Five drops use
// up the tries, so the good sixth reply is never fetched and an empty text goes to the parser.
// Once a reply has arrived, its content decides without another try: the string "true" is not the
// boolean, and 100016 bytes are too many even though they begin with a success.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReportReply,
    ::testing::Values(ReplyCase{"empty", {{""}}, false, 0, "Failed to parse server resp: "},
                      ReplyCase{"not_json", {{"<html>busy</html>"}}, false, 0, "Failed to parse server resp: <html>"},
                      ReplyCase{"long_page", {{kLongPage}}, false, 0, kLongPageLogged.c_str()},
                      ReplyCase{"overlong", {{std::string(kOk) + std::string(100000, ' ')}}, false, 0,
                                "The server's reply is over 65536 bytes"},
                      ReplyCase{"array", {{"[]"}}, false, 0, "Failed to send form server resp: []"},
                      ReplyCase{"success_string", {{R"({"success":"true"})"}}, false, 0,
                                "Failed to send form server resp: "},
                      ReplyCase{"success_false", {{R"({"success":false})"}}, false, 0,
                                "Failed to send form server resp: "},
                      ReplyCase{"success_true", {{R"({"success":true,"x":1})"}}, true, 0, nullptr},
                      ReplyCase{"reply_after_four_failures", {Drop(), Drop(), Drop(), Drop(), {kOk}}, true, 4,
                                "curl_easy_perform() failed: CURLcode=["},
                      ReplyCase{"five_failures", {Drop(), Drop(), Drop(), Drop(), Drop(), {kOk}}, false, 5,
                                "Failed to parse server resp: "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReportRefused, FiveRefusedConnectionsFailAfterFivePauses)
{
    Appliance box;
    zarn::test::LayOutTransmitter(box, "", "http://127.0.0.1:" + std::to_string(zarn::test::RefusingPort()));
    InAppliance(box, [&] {
        ZarnOrbisense::Transmitter::DebugFileTransmitter t("tok");
        zarn::test::TransmitterPauses pauses;
        EXPECT_FALSE(t.UpdateResult(0));
        EXPECT_EQ(pauses.seconds, std::vector<unsigned>(5, 1));
    });
    int failures = 0;
    // Code 7 is libcurl's "could not connect", so each of the five tries failed before anything
    // was sent.
    for (auto &l : box.Syslog()) failures += l.find("curl_easy_perform() failed: CURLcode=[7]") != std::string::npos;
    EXPECT_EQ(failures, 5);
    EXPECT_TRUE(box.SyslogHas("Failed to parse server resp: "));
}

// The child's read of the configuration logs under the transmitter's name,
// the worker's under the daemon's, each at its own call of the reader.
struct ConfReader {
    const char *file, *call;
};
// The second member is the beginning of the reader's call as written in that file. SyslogFrom gets
// it with the file name, so the same message from the two readers can be told apart.
constexpr ConfReader kConfReaders[] = {{"transmitter.cpp", "ConfServerUrl(\"css_server\""},
                                       {"debug_dat_transmitter.cpp", "ConfServerUrl(\"grpc_server\""}};

TEST(ReportConfig, NoCssServerMeansNoTransfer)
{
    CannedHttpServer server({{kOk}});
    Appliance box;
    zarn::test::LayOutTransmitter(box, "", "");
    InAppliance(box, [&] {
        ZarnOrbisense::Transmitter::DebugFileTransmitter t("tok");
        // The two readers are called one after the other in the same box, so each has to leave a
        // message of its own for the loop below.
        EXPECT_FALSE(t.UpdateResult(0));
        EXPECT_EQ(DebugDatTransmitterDaemon::GetGrpcServerUrl(), "");
    });
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(box.SyslogHas("Failed to get css server url"));
    for (const ConfReader &r : kConfReaders)
        EXPECT_TRUE(
            zarn::test::SyslogFrom(box, r.file, "Failed to validate data: [/usr/zarn/etc/zarnvexserver.conf]", r.call))
            << r.file;
    EXPECT_FALSE(box.SyslogHas("conf-secret-value"));
}

constexpr const char kConfPath[] = "/usr/zarn/etc/zarnvexserver.conf";
constexpr const char kOthersWrite[] = "/usr/zarn/etc/zarnvexserver.conf is writable by others, not read";

// What stands at the configuration's name and is refused, without waiting.
struct UntrustedConf {
    const char *name;
    const char *script; // as root in the appliance, the configuration removed
    const char *why;    // the line before "Failed to read conf", if any
};

void PrintTo(const UntrustedConf &c, std::ostream *os) { *os << c.name; }

class ReportUntrustedConf : public ::testing::TestWithParam<UntrustedConf> {};

// Both reads refuse it, each under its own file's name; the transmit child
// sends nothing.
TEST_P(ReportUntrustedConf, IsNotReadAndNothingIsSent)
{
    CannedHttpServer server({{kOk}});
    Appliance box;
    zarn::test::LayOutTransmitter(box, "127.0.0.1:1", server.Url());
    // The valid content is saved before the file goes, and the scripts copy it back from
    // /tmp/conf. A refusal is then due to the owner or the mode, and not to what the file says.
    const std::string conf = box.ReadFile(kConfPath);
    box.Remove(kConfPath);
    box.WriteFile("/tmp/conf", conf);
    ASSERT_EQ(box.Sh(GetParam().script).status, 0);
    // The time limit matters for the fifo, where an ordinary open for reading would wait for a
    // writer that never comes.
    InAppliance(
        box,
        [&] {
            ZarnOrbisense::Transmitter::DebugFileTransmitter t("tok");
            EXPECT_FALSE(t.UpdateResult(0));
            EXPECT_EQ(DebugDatTransmitterDaemon::GetGrpcServerUrl(), "");
        },
        std::chrono::seconds(30));
    EXPECT_EQ(server.Connections(), 0);
    for (const ConfReader &r : kConfReaders) {
        SCOPED_TRACE(r.file);
        EXPECT_TRUE(
            zarn::test::SyslogFrom(box, r.file, "Failed to read conf from: [/usr/zarn/etc/zarnvexserver.conf]", r.call));
        if (GetParam().why) {
            EXPECT_TRUE(zarn::test::SyslogFrom(box, r.file, GetParam().why, r.call));
        }
    }
    // Cases without a stated reason must not produce the message about write permission, so that
    // it points only to the mode.
    if (!GetParam().why) {
        EXPECT_FALSE(box.SyslogHas("writable by others"));
    }
}

// Mode 0620 gives write permission to the group alone besides the owner, and is refused with the
// same message as 0666. The file of another user is refused for its owner, with no message about
// its mode.
INSTANTIATE_TEST_SUITE_P(
    Confs, ReportUntrustedConf,
    ::testing::Values(UntrustedConf{"Fifo", "mkfifo /usr/zarn/etc/zarnvexserver.conf", nullptr},
                      UntrustedConf{"OthersFile",
                                    "cp /tmp/conf /usr/zarn/etc/zarnvexserver.conf && "
                                    "chown 65534:65534 /usr/zarn/etc/zarnvexserver.conf",
                                    nullptr},
                      UntrustedConf{"RootsWorldWritable",
                                    "cp /tmp/conf /usr/zarn/etc/zarnvexserver.conf && "
                                    "chmod 0666 /usr/zarn/etc/zarnvexserver.conf",
                                    kOthersWrite},
                      UntrustedConf{"RootsGroupWritable",
                                    "cp /tmp/conf /usr/zarn/etc/zarnvexserver.conf && "
                                    "chmod 0620 /usr/zarn/etc/zarnvexserver.conf",
                                    kOthersWrite}),
    [](const auto &info) { return std::string(info.param.name); });

struct TrustedConf {
    const char *name;
    mode_t mode;
};

void PrintTo(const TrustedConf &c, std::ostream *os) { *os << c.name; }

class ReportTrustedConf : public ::testing::TestWithParam<TrustedConf> {};

// Root's file that only root may write is read, whoever may read it.
TEST_P(ReportTrustedConf, IsReadByBothReaders)
{
    CannedHttpServer server({{kOk}});
    Appliance box;
    zarn::test::LayOutTransmitter(box, "127.0.0.1:1", server.Url());
    // The content is read in full before WriteFile is entered, so the file is rewritten with its
    // own text and the mode is what changes.
    box.WriteFile(kConfPath, box.ReadFile(kConfPath), GetParam().mode);
    InAppliance(box, [&] {
        ZarnOrbisense::Transmitter::DebugFileTransmitter t("tok");
        EXPECT_TRUE(t.UpdateResult(0));
        EXPECT_EQ(DebugDatTransmitterDaemon::GetGrpcServerUrl(), "127.0.0.1:1");
    });
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(box.SyslogHas("Failed to read conf"));
}

// 0644 lets everyone read and 0600 only root. Neither gives write permission to anyone else, so
// both must be accepted.
INSTANTIATE_TEST_SUITE_P(Modes, ReportTrustedConf,
                         ::testing::Values(TrustedConf{"Mode0644", 0644}, TrustedConf{"Mode0600", 0600}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// A missing serial number is logged but does not stop the ticket: the child still exits with 0,
// and the field is sent empty rather than left out.
TEST(TransmitChildNoSerial, BothRequestsGoOutWithAnEmptySerialNumber)
{
    CannedHttpServer server({{kOk}});
    Appliance box;
    zarn::test::LayOutTransmitter(box, "127.0.0.1:1", server.Url());
    box.Remove("/proc/sys/kernel/zarn_serial");
    InAppliance(box, [] { EXPECT_EQ(Transmit(Ticket("tok", {"a"})).child_status, 0); });
    ASSERT_EQ(server.Requests().size(), 2u);
    auto parts = ParseMultipart(server.Requests()[0]);
    // At least two parts are needed before parts[1] may be read, as the file comes first.
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[1].name, "serial_number");
    EXPECT_EQ(parts[1].content, "");
    EXPECT_EQ(server.Requests()[1].body, R"({"serial_number":"","status":"Success"})");
    EXPECT_TRUE(box.SyslogHas("Failed to get serial number"));
}

} // namespace
