// The records between main and worker, over real pipes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "capture_logger.h"
#include "debug_dat_transmitter.h"
#include "orbisense/json_text.h"
#include "support/source_lines.h"
#include "zarn/owners.h"

namespace {

using zarn::test::CaptureLogger;

// Passes JSON records through real pipes, using the daemon's own read and write methods. A record
// is a block of 2048 bytes that must end in a NUL, so its text has at most 2047. Tests move pipe
// ends into the daemon's fields to make one object play main process or worker, and a
// CaptureLogger shows what was reported. Both ends are non-blocking, so a missing record shows up
// as a failed read and not as a hang.
struct Pipe {
    Pipe()
    {
        int p[2];
        EXPECT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
        r.reset(p[0]);
        w.reset(p[1]);
    }
    zarn::UniqueFd r, w;
};

// {"apps":[],"token":"ttt..."}: 22 characters and the token.
Json::Value RecordOfLength(std::size_t n)
{
    Json::Value v(Json::objectValue);
    v["apps"] = Json::Value(Json::arrayValue);
    // n must be at least 22, because the unsigned subtraction would wrap below that.
    v["token"] = std::string(n - 22, 't');
    EXPECT_EQ(ZarnOrbisense::Json::ToString(v).size(), n);
    return v;
}

TEST(PipeRecord, TextOf2047BytesGoesThroughAndOf2048IsRefused)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    Pipe p;
    // 2047 characters and the closing NUL fill the record exactly.
    ASSERT_TRUE(d.WritePipeRecord(p.w.get(), RecordOfLength(2047)));
    Json::Value back;
    ASSERT_TRUE(d.ReadPipeRecord(p.r.get(), back));
    EXPECT_EQ(back, RecordOfLength(2047));

    EXPECT_FALSE(d.WritePipeRecord(p.w.get(), RecordOfLength(2048)));
    EXPECT_TRUE(log.Has("The ticket is too large, ticket content: {\"apps\":[],\"token\":\"(hidden)\"}"));
    char probe;
    // With the write end still open, an empty non-blocking pipe reads as -1; 0 would mean end of
    // file.
    EXPECT_EQ(read(p.r.get(), &probe, 1), -1) << "nothing was written";
}

TEST(PipeRecord, ReaderRefusesWhatIsNotOneWholeRecord)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *logged;
    };
    // Valid JSON followed by blanks, so the missing NUL is the one reason to refuse it.
    std::string no_nul(2048, ' ');
    std::memcpy(no_nul.data(), "{\"success\":true}", 16);
    // An object cut off after its first member. It carries a token value so that the loop can
    // check that unparsable content stays out of the log.
    std::string not_json(2048, '\0');
    std::memcpy(not_json.data(), "{\"token\":\"secret\",", 18);
    const Case cases[] = {
        {"no NUL at the end", no_nul, "The data format is wrong"},
        {"short", std::string("{\"success\":true}") + std::string(84, '\0'),
         "Unexpected error, expected count: 2048, real count: 100"},
        {"not JSON", not_json, "Failed to parse pipe data: (content not shown)"},
    };
    for (const auto &c : cases) {
        CaptureLogger log;
        DebugDatTransmitterDaemon d;
        Pipe p;
        // The short case writes 16 + 84 = 100 bytes, the count its message names.
        ASSERT_EQ(write(p.w.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        Json::Value v;
        EXPECT_FALSE(d.ReadPipeRecord(p.r.get(), v)) << c.name;
        EXPECT_TRUE(log.Has(c.logged)) << c.name;
        EXPECT_FALSE(log.Has("secret")) << c.name;
    }
}

TEST(PipeRecord, EndOfTheWorkersPipeMarksTheWorkerGone)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    Pipe p;
    d.mainReadFd = std::move(p.r);
    // Closing the last write end turns the next read into end of file, a count of 0, which is how
    // main learns that the worker has gone.
    p.w.reset();
    EXPECT_TRUE(d.WaitReadable(d.mainReadFd.get())) << "the end reads at once";
    Json::Value v;
    EXPECT_FALSE(d.ReceiveFromWorker(v));
    EXPECT_TRUE(d.workerGone);
    EXPECT_TRUE(log.Has("Unexpected error, expected count: 2048, real count: 0"));
}

TEST(PipeRecord, WritingToAWorkerThatHasGoneIsEpipeNotDeath)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    d.Init(); // SIGPIPE ignored
    Pipe p;
    d.mainWriteFd = std::move(p.w);
    // With no reader left the write gives EPIPE. If SIGPIPE were not ignored, the signal would end
    // the test program here.
    p.r.reset();
    EXPECT_FALSE(d.NotifyWorker());
    EXPECT_TRUE(d.workerGone);
    EXPECT_TRUE(log.Has("Failed to write, err="));
    signal(SIGPIPE, SIG_DFL);
}

TEST(PipeRecord, TicketAndDoneRecordsRoundTrip)
{
    DebugDatTransmitterDaemon d;
    Pipe to_main, to_worker;
    // The daemon holds the two write ends, while the test reads the ticket itself in main's place.
    d.workerWriteFd = std::move(to_main.w);
    d.mainWriteFd = std::move(to_worker.w);
    ASSERT_TRUE(d.SendTicketToMain({"tok", {"a", "b"}}));
    Json::Value ticket;
    ASSERT_TRUE(d.ReadPipeRecord(to_main.r.get(), ticket));
    EXPECT_EQ(ZarnOrbisense::Json::ToString(ticket), R"({"apps":["a","b"],"token":"tok"})");
    EXPECT_TRUE(IsTicketRecord(ticket));
    ASSERT_TRUE(d.NotifyWorker());
    d.workerReadFd = std::move(to_worker.r);
    EXPECT_TRUE(d.WaitMainProcess());
    // The daemon still holds the write end, so this false comes from an empty pipe and not from
    // end of file.
    EXPECT_FALSE(d.WaitMainProcess()) << "one done record, read once";
}

// The main process, the worker and the transmit child log under the
// daemon's one file name, each line at the statement in that file that
// logs it.
TEST(DaemonLog, EveryRoleNamesTheDaemonsFileAndItsLoggingLine)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d; // no pipe open: every write fails
    // Logs two lines, one for the failed write and one for the message that could not be sent.
    EXPECT_FALSE(d.NotifyWorker());
    EXPECT_FALSE(d.SendTicketToMain({"tok", {"a"}}));
    EXPECT_FALSE(d.UploadDebugDat("tok", Json::Value(Json::arrayValue), "", -1));
    const char *texts[] = {"Failed to write, err=", "Failed to send message to worker process",
                           "Failed to send message to main process", "Debug dat file path is empty"};
    for (const char *text : texts) EXPECT_TRUE(log.Has(text)) << text;
    const auto source = zarn::test::SourceLines("orbisense/transmitter/debug_dat_transmitter.cpp");
    ASSERT_FALSE(source.empty());
    // Splits a line such as "debug_dat_transmitter.cpp:321 text" at the colon and the first blank,
    // then looks up whether that source line logs that text.
    for (const auto &line : log.lines) {
        static const std::string kFile = "debug_dat_transmitter.cpp:";
        ASSERT_EQ(line.second.rfind(kFile, 0), 0u) << line.second;
        const size_t blank = line.second.find(' ');
        ASSERT_NE(blank, std::string::npos) << line.second;
        const int at = std::stoi(line.second.substr(kFile.size(), blank - kFile.size()));
        EXPECT_TRUE(zarn::test::LogsAt(source, at, line.second.substr(blank + 1))) << line.second;
    }
}

// A record or a server reply nested past the reader's limit is refused as
// unparsable, never taken down with the reader's exception.
TEST(JsonText, NestingPastTheLimitIsUnparsable)
{
    // The outer object adds one level to the brackets. 200 must parse while 300 and 5000 must not;
    // the exact limit is not pinned.
    for (int depth : {200, 300, 5000}) {
        const std::string text = "{\"ops\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
        Json::Value value;
        EXPECT_EQ(ZarnOrbisense::Json::FromString(text, value), depth < 256) << depth;
    }
}

} // namespace
