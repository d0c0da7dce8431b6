// The daemon object's small functions and its signal flags.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture_logger.h"
#include "debug_dat_transmitter.h"
#include "transmitter.h"

namespace {

using zarn::test::CaptureLogger;

// A real child of ours that someone else has already reaped: its owner's wait
// finds no child.
zarn::Child ReapedElsewhere()
{
    zarn::Child child = zarn::Child::Fork([] { return 0; });
    // This waitpid() bypasses the owner, which still holds the pid and so still tests true; a
    // later wait by the owner gets ECHILD.
    if (child) ::waitpid(child.pid(), nullptr, 0);
    return child;
}

TEST(DaemonObject, StartsWithNothingOpenAndClosesWhatItHolds)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        // The inner scope ends the daemon's life before the checks below, where F_GETFD answers -1
        // for a number that is no longer open.
        DebugDatTransmitterDaemon d;
        EXPECT_EQ(d.mainReadFd.get(), -1);
        EXPECT_EQ(d.mainWriteFd.get(), -1);
        EXPECT_EQ(d.workerReadFd.get(), -1);
        EXPECT_EQ(d.workerWriteFd.get(), -1);
        EXPECT_FALSE(d.transmitChild);
        d.mainReadFd.reset(p[0]);
        d.workerWriteFd.reset(p[1]);
    }
    EXPECT_EQ(fcntl(p[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(p[1], F_GETFD), -1);
}

TEST(DaemonObject, CloseFdLeavesMinusOneAloneAndForgetsAFieldWhoseCloseFailed)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    zarn::UniqueFd none;
    // A field at -1 causes neither a close nor a log line.
    d.CloseFd(none);
    EXPECT_EQ(none.get(), -1);
    EXPECT_TRUE(log.lines.empty());

    // A field whose number was closed behind its back: its close fails, and
    // the number goes to the next file opened.
    int q[2];
    ASSERT_EQ(pipe(q), 0);
    {
        DebugDatTransmitterDaemon holder;
        holder.mainReadFd.reset(q[0]);
        ASSERT_EQ(::close(q[0]), 0);
        holder.CloseFd(holder.mainReadFd);
        EXPECT_TRUE(log.Has("Failed to do close(), err=Bad file descriptor"));
        EXPECT_EQ(holder.mainReadFd.get(), -1);
        // Puts an unrelated open file at the old number. Had CloseFd kept that number after its
        // failed close, the next call would close this file.
        ASSERT_EQ(dup2(q[1], q[0]), q[0]); // another file at that number
        holder.CloseFd(holder.mainReadFd);
    }
    EXPECT_NE(fcntl(q[0], F_GETFD), -1) << "neither a second close nor the object's end closed the newer file";
    close(q[0]);
    close(q[1]);

    int p[2];
    // The ordinary case: both numbers are really closed and both fields go back to -1.
    ASSERT_EQ(pipe(p), 0);
    zarn::UniqueFd r(p[0]), w(p[1]);
    d.CloseFd(r);
    d.CloseFd(w);
    EXPECT_EQ(r.get(), -1);
    EXPECT_EQ(w.get(), -1);
    EXPECT_EQ(fcntl(p[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(p[1], F_GETFD), -1);
}

TEST(DaemonObject, SetNonBlocking)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_TRUE(d.SetNonBlocking(p[0]));
    EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
    close(p[0]);
    close(p[1]);
    // The number is closed by now, so fcntl() fails, which must give false and a log line.
    EXPECT_FALSE(d.SetNonBlocking(p[0]));
    EXPECT_TRUE(log.Has("Failed to do fcntl(), err="));
}

TEST(DaemonObject, SighupSetsOnlyReloadAndSigtermOnlyStop)
{
    DebugDatTransmitterDaemon d;
    d.Init();
    // The flags are static and outlive any one daemon object, so an earlier test could have left
    // them set.
    DebugDatTransmitterDaemon::reloadFlag = false;
    DebugDatTransmitterDaemon::stopFlag = false;
    raise(SIGHUP);
    EXPECT_TRUE(DebugDatTransmitterDaemon::reloadFlag);
    EXPECT_FALSE(DebugDatTransmitterDaemon::stopFlag);
    DebugDatTransmitterDaemon::reloadFlag = false;
    // Raised twice on purpose: with a handler that reset itself after one use, the second signal
    // would end the test program.
    raise(SIGTERM);
    raise(SIGTERM);
    EXPECT_TRUE(DebugDatTransmitterDaemon::stopFlag);
    EXPECT_FALSE(DebugDatTransmitterDaemon::reloadFlag);
    // Signal actions belong to the whole process, so what Init changed is put back for the tests
    // that follow.
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    DebugDatTransmitterDaemon::stopFlag = false;
}

TEST(DaemonObject, ReapingAChildThatCannotBeWaitedForClearsItAndSendsTheDoneRecord)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    int p[2];
    // Non-blocking, so a done record that was not sent fails the read below instead of hanging the
    // test.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    d.mainWriteFd.reset(p[1]);
    d.transmitChild = ReapedElsewhere(); // its wait fails with ECHILD
    ASSERT_TRUE(d.transmitChild);
    // The failed wait still counts as reaped: the child is cleared and the worker gets its record,
    // so it is not left waiting.
    EXPECT_TRUE(d.ReapTransmitChild());
    EXPECT_FALSE(d.transmitChild);
    char buf[kPipeRecordBytes];
    EXPECT_EQ(read(p[0], buf, sizeof buf), static_cast<ssize_t>(kPipeRecordBytes));
    EXPECT_TRUE(log.Has("Failed to wait for the transmit child"));
    close(p[0]);
}

TEST(DaemonObject, ALostDoneRecordIsOwedAndSentOnTheNextTurn)
{
    CaptureLogger log;
    DebugDatTransmitterDaemon d;
    // The daemon does not own this number. It is released at the end of the test so that the
    // field's destructor does not try to close it.
    d.mainWriteFd.reset(1000); // not open: the write fails
    d.transmitChild = ReapedElsewhere();
    ASSERT_TRUE(d.transmitChild);
    EXPECT_TRUE(d.ReapTransmitChild());
    // The child is gone although the write failed, so this flag is what remembers that the worker
    // has yet to be told.
    EXPECT_TRUE(d.notifyOwed);
    EXPECT_TRUE(log.Has("Failed to notify worker process"));
    (void)d.mainWriteFd.release();
}

TEST(TicketRecord, TheTokenNeverReachesTheLog)
{
    Json::Value r(Json::objectValue);
    r["token"] = "very-secret";
    r["apps"].append("a");
    // The token's key stays and its value is replaced. jsoncpp keeps object keys sorted, hence
    // apps before token.
    EXPECT_EQ(RecordForLog(r), R"j({"apps":["a"],"token":"(hidden)"})j");
    EXPECT_TRUE(IsTicketRecord(r));
}

TEST(Transmitter, ResultTextsAndHeaderTokens)
{
    using namespace ZarnOrbisense::Transmitter;
    EXPECT_EQ(ResultText(0), "Success");
    EXPECT_EQ(ResultText(1), "Failed to generate debug file");
    EXPECT_EQ(ResultText(2), "Failed to upload debug file to server");
    // Codes outside 0 to 2, negative ones included, fall back to one text.
    EXPECT_EQ(ResultText(7), "Unknown");
    EXPECT_EQ(ResultText(-1), "Unknown");
    EXPECT_TRUE(TokenFitsHeader("abc-DEF_123.~ x"));
    EXPECT_TRUE(TokenFitsHeader(std::string(2040, 'a'))) << "any length a pipe record carries";
    EXPECT_FALSE(TokenFitsHeader(""));
    // CR LF would end the header line and let the rest of the token pass as a header of its own.
    EXPECT_FALSE(TokenFitsHeader("a\r\nX-Injected: 1"));
    EXPECT_FALSE(TokenFitsHeader("caf\xc3\xa9"));
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // be just "a", an acceptable token.
    EXPECT_FALSE(TokenFitsHeader(std::string("a\0b", 3)));
}

} // namespace
