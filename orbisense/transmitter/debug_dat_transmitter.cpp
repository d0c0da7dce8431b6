// The daemon's code, every process's part in this one source: the lines
// they log name this file and a line of it. The roles' classes are declared
// in their own headers (debug_dat_transmitter.h).
#include "debug_dat_transmitter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orbisense/json_text.h"
#include "orbisense/log_format.h"
#include "transmitter.h"
#include "webapi/api_runner.h"
#include "zarn/proc.h"
#include "zarn/trusted_file.h"
#include "zarnorbisense/logger.h"

namespace OJson = ZarnOrbisense::Json;
using ZarnOrbisense::FastSupport::FastSupportClient;
using ZarnOrbisense::FastSupport::RequestStatus;
using ZarnOrbisense::FastSupport::Ticket;

// ---- The records on the pipes between main and worker (pipe_record.h).

namespace {

// Repeats io while a signal interrupts it, so callers see only counts and real errors. io must
// report failure as read and write do, with a negative result and errno.
template <typename Io> ssize_t Uninterrupted(Io io)
{
    ssize_t n;
    do {
        n = io();
    } while (n < 0 && errno == EINTR);
    return n;
}

// One record moves in one read or write of all its bytes.
bool WholeRecord(ssize_t n)
{
    // Callers have handled a negative n already; 0, the end of the pipe, fails here like any short
    // count.
    if (static_cast<std::size_t>(n) == kPipeRecordBytes) return true;
    ORB_ERR("Unexpected error, expected count: %zd, real count: %zd", static_cast<ssize_t>(kPipeRecordBytes), n);
    return false;
}

} // namespace

// Keeps 1024 bytes and adds three dots, so a text of 2000 bytes is logged as 1027.
std::string CutForLog(const std::string &s) { return s.size() > 1024 ? s.substr(0, 1024) + "..." : s; }

// v must be an object or null, since jsoncpp refuses a name lookup on other kinds; callers test
// isObject first. A missing member reads as false.
bool IsTrue(const ::Json::Value &v, const char *key) { return v[key].isBool() && v[key].asBool(); }

std::string RecordForLog(const ::Json::Value &record)
{
    if (!record.isObject() || !record.isMember("token")) return CutForLog(OJson::ToString(record));
    ::Json::Value shown = record;
    // Done on a copy, because the caller still needs the token in its own record.
    shown["token"] = "(hidden)";
    return CutForLog(OJson::ToString(shown));
}

// After true, token is a string that fits a header and apps is an array of strings, so
// StartToTransmitDebugFile uses both without further tests. An empty apps array passes.
bool IsTicketRecord(const ::Json::Value &record)
{
    if (!record.isObject()) return false;
    const ::Json::Value &token = record["token"];
    const ::Json::Value &apps = record["apps"];
    if (!token.isString() || !apps.isArray()) return false;
    if (!ZarnOrbisense::Transmitter::TokenFitsHeader(token.asString())) return false;
    for (const auto &app : apps)
        if (!app.isString()) return false;
    return true;
}

// Waits half a second at most (500000 microseconds), so that the calling loops get back to their
// flags. Nothing to read, a signal and an error all give false.
bool WaitReadable(int fd)
{
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET with a larger one would
    // write outside it.
    if (fd < 0 || fd >= FD_SETSIZE) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 500000};
    int r = select(fd + 1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
        // A signal is no failure: the caller's loop looks at the flags.
        if (errno != EINTR) ORB_ERR("Failed to do select(), err=%m\n");
        return false;
    }
    // A pipe whose writer has gone counts as readable too; the read that follows then returns 0.
    return r > 0 && FD_ISSET(fd, &set);
}

bool WritePipeRecord(int fd, const ::Json::Value &value)
{
    const std::string text = OJson::ToString(value);
    // A text as long as the record is refused as well: at least one zero byte must follow it,
    // which ReadPipeRecord checks in the last position.
    if (text.size() >= kPipeRecordBytes) {
        ORB_ERR("The ticket is too large, ticket content: %s", RecordForLog(value).c_str());
        return false;
    }
    char buffer[kPipeRecordBytes] = {};
    std::memcpy(buffer, text.data(), text.size());
    // The zero padding goes out too, because the reader takes records of one fixed size whatever
    // the length of the text.
    const ssize_t n = Uninterrupted([&] { return write(fd, buffer, sizeof buffer); });
    if (n < 0) {
        ORB_ERR("Failed to write, err=%m");
        return false;
    }
    return WholeRecord(n);
}

// ended may be null. It is set, and never cleared, when read returns 0 because no writer is left;
// the call itself still returns false then.
bool ReadPipeRecord(int fd, ::Json::Value &value, bool *ended)
{
    char buffer[kPipeRecordBytes] = {};
    const ssize_t n = Uninterrupted([&] { return read(fd, buffer, sizeof buffer); });
    if (n < 0) {
        ORB_ERR("Failed to do read(), err=%m\n");
        return false;
    }
    if (n == 0 && ended) *ended = true;
    if (!WholeRecord(n)) return false;
    if (buffer[kPipeRecordBytes - 1] != '\0') {
        ORB_ERR("The data format is wrong");
        return false;
    }
    // strnlen stops at the padding; the parser refuses anything after the value, so the zeros must
    // not reach it.
    if (!OJson::FromString(std::string_view(buffer, strnlen(buffer, sizeof buffer)), value)) {
        // The record may carry a token: its text stays out of the log.
        ORB_ERR("Failed to parse pipe data: %s", "(content not shown)");
        return false;
    }
    return true;
}

bool SetNonBlocking(int fd)
{
    // F_SETFL replaces the flags as a whole, so the present ones are read first and kept.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ORB_ERR("Failed to do fcntl(), err=%m");
        return false;
    }
    return true;
}

void CloseFd(zarn::UniqueFd &fd)
{
    // The number is free again whatever close answers (EINTR too): held
    // again, a later close could hit a file opened since.
    if (fd.close() != 0) ORB_ERR("Failed to do close(), err=%m");
}

// ---- The main process (main_process.h).

int MainProcess::Loop()
{
    // Nobody is left to wait for it, and killing it would lose its report.
    zarn::Cleanup leave = [&] { (void)std::move(transmitChild).Release(); };
    while (!DebugDatTransmitterDaemon::stopFlag.load()) {
        // exchange takes and clears the request in one step: a SIGHUP arriving during the reload
        // sets the flag again and leads to another one.
        if (DebugDatTransmitterDaemon::reloadFlag.exchange(false)) DebugDatTransmitterDaemon::Reload();
        // An owed notice is tried again each round until it is written, since a worker with a
        // ticket pending declines new ones until it arrives.
        if (notifyOwed && !transmitChild) {
            ORB_WARN("Notify worker process");
            notifyOwed = !NotifyWorker();
        }
        ::Json::Value record;
        // False covers a child still running, no record yet and a bad record. Only workerGone ends
        // the loop with 1; stopFlag ends it with 0.
        if (!ReceiveFromWorker(record)) {
            if (workerGone) {
                ORB_ERR("The worker process has gone, the daemon stops");
                return 1;
            }
            // While a child runs, ReceiveFromWorker returns at once, so this sleep is what keeps
            // the loop from spinning.
            ZarnOrbisense::Transmitter::Sleep(std::chrono::milliseconds(500));
            continue;
        }
        if (!StartToTransmitDebugFile(record)) ORB_ERR("Failed to send debug file");
    }
    return 0;
}

// True means that no child is running and a new ticket may be taken. A child that ended is reaped
// here and the worker is told, whatever its exit status was.
bool MainProcess::ReapTransmitChild()
{
    if (!transmitChild) return true;
    const std::optional<zarn::WaitStatus> end = transmitChild.TryWait();
    if (!end) return false;
    // Ended, or no longer ours to wait for: either way it runs no more.
    if (end->raw() == zarn::WaitStatus::kNoChild) ORB_ERR("Failed to wait for the transmit child, err=%m");
    ORB_WARN("Notify worker process");
    if (!NotifyWorker()) {
        ORB_ERR("Failed to notify worker process");
        notifyOwed = true;
    }
    return true;
}

bool MainProcess::ReceiveFromWorker(::Json::Value &record)
{
    // Keeps transmissions to one at a time: while a child runs the pipe is not even looked at, and
    // a further record stays in it.
    if (!ReapTransmitChild()) return false;
    if (!WaitReadable(readFd.get())) return false;
    if (!ReadPipeRecord(readFd.get(), record, &workerGone)) {
        ORB_ERR("Failed to receive message from worker process");
        return false;
    }
    return true;
}

// Tells the worker that a ticket is dealt with, not how it went. success is true after a failed
// transmission too, because WaitMainProcess takes anything else as a fault and the next ticket
// would be declined.
bool MainProcess::NotifyWorker()
{
    ::Json::Value done(::Json::objectValue);
    done["success"] = true;
    if (!WritePipeRecord(writeFd.get(), done)) {
        ORB_ERR("Failed to send message to worker process");
        if (errno == EPIPE) workerGone = true;
        return false;
    }
    return true;
}

// Checks a ticket and forks a child to handle it. The worker expects one notice for each ticket:
// on an early return the guard sends it, and after a successful fork ReapTransmitChild does so
// once the child has ended.
bool MainProcess::StartToTransmitDebugFile(const ::Json::Value &record)
{
    bool notify = true;
    zarn::Cleanup guard = [&] {
        if (notify && !NotifyWorker()) {
            ORB_ERR("Failed to notify worker process");
            notifyOwed = true;
        }
    };
    if (!IsTicketRecord(record)) {
        ORB_ERR("Something wrong for the ticket information: %s", RecordForLog(record).c_str());
        return false;
    }
    const std::string shown = RecordForLog(record);
    ORB_WARN("Receive a request(%s) from the orbi sense server, start to transmit debug.dat file", shown.c_str());
    const ::Json::Value apps = record["apps"];
    const std::string token = record["token"].asString();
    // It finishes its ticket on its own when we stop meanwhile (Loop).
    transmitChild = zarn::Child::ForkMayOutlive([&] {
        // Disarms the child's copy of the guard; the notice for this ticket is the parent's to
        // send.
        std::move(guard).Cancel();
        LeaveToChild();
        TransmitChild(token, apps, shown, clock_).Run();
        return 1;
    });
    if (!transmitChild) {
        ORB_ERR("Failed to fork()");
        return false;
    }
    // A notice sent now would let the worker hand over the next ticket while this child still
    // runs.
    notify = false;
    return true;
}

// For a forked child, which must not keep the main process's descriptors. A copy of the write end
// left open there would hide the main process's end from the worker, which waits for the pipe to
// hang up.
void MainProcess::LeaveToChild()
{
    CloseFd(readFd);
    CloseFd(writeFd);
    CloseFd(pidFile);
}

// ---- The worker (worker_process.h).

namespace {

// The worker's end of the main-to-worker pipe, watched through SIGIO: when
// the main process has gone the worker goes too, even while it waits on
// the request channel.
int g_watched_fd = -1;

// Runs as a signal handler, hence only the async-signal-safe poll and _exit, and errno restored
// for the code it interrupted. SIGIO comes for ordinary data as well, so poll asks, without
// waiting, whether the writer has hung up.
void OnMainPipeEvent(int)
{
    const int saved = errno;
    pollfd p{g_watched_fd, POLLIN, 0};
    if (g_watched_fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) _exit(0);
    errno = saved;
}

// Unlike the handler, this holds back while POLLIN is set: a notice still in the pipe can be read
// first, and the hang-up counts once the pipe is empty.
bool MainGone(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN);
}

void WatchMainPipe(int fd)
{
    // Set before the handler is installed, which reads it.
    g_watched_fd = fd;
    struct sigaction sa {};
    sa.sa_handler = &OnMainPipeEvent;
    // An ordinary notice raises SIGIO too; restarting lets a restartable call it interrupts go on
    // instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    // The owner comes before O_ASYNC, since without one the signal would have no receiver.
    fcntl(fd, F_SETOWN, getpid());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
    // A main process that went before O_ASYNC took effect raises no signal, so the state is
    // checked once by hand.
    if (MainGone(fd)) _exit(0);
}

void LogAnswerFailure(const RequestStatus &answer)
{
    if (answer.hasFail)
        ORB_ERR("Failed to send response, error: %d, error msg: %s", answer.error, answer.message.c_str());
}

} // namespace

bool WorkerProcess::SendTicketToMain(const Ticket &ticket)
{
    ::Json::Value record(::Json::objectValue);
    record["token"] = ticket.token;
    // Set explicitly so that a ticket without apps carries [] and not null, which IsTicketRecord
    // would refuse on the other side.
    record["apps"] = ::Json::Value(::Json::arrayValue);
    for (const auto &app : ticket.apps) record["apps"].append(app);
    if (!WritePipeRecord(writeFd.get(), record)) {
        ORB_ERR("Failed to send message to main process");
        return false;
    }
    return true;
}

// Looks for the notice about the previous ticket, waiting half a second at most. Only {"success":
// true} counts; after false the caller declines the new ticket.
bool WorkerProcess::WaitMainProcess()
{
    if (!WaitReadable(readFd.get())) return false;
    ::Json::Value record;
    if (!ReadPipeRecord(readFd.get(), record)) {
        ORB_ERR("Failed to receive message from main process");
        return false;
    }
    if (record.isObject() && IsTrue(record, "success")) return true;
    ORB_ERR("Something wrong in the main process");
    return false;
}

std::string WorkerProcess::GetGrpcServerUrl()
{
    return ZarnOrbisense::Transmitter::ConfServerUrl("grpc_server", ORB_LOG_FILE);
}

// Sleeps a random time between 2 * base and 3 * base seconds and doubles base for the next
// failure. From base 1 that is 2 or 3 seconds, then 4 to 6, then 8 to 12.
void WorkerProcess::BackOff(unsigned &base)
{
    const unsigned n = clock_.random() % (base + 1) + 2 * base;
    if (n < 600) {
        ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds(n));
        base = 2 * base;
    } else {
        // base stops growing here. At 256 the draw is 512 to 768, so either branch may be taken;
        // at 512 it is at least 1024, and each wait is 600 seconds.
        ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds(600));
    }
}

void WorkerProcess::Loop()
{
    // Seeds the rand that DaemonClock::Real draws from, so that the waits differ from one start to
    // another.
    srand(static_cast<unsigned>(time(nullptr)));
    // Before anything that could wait: the worker must not outlive the main
    // process, whatever it is waiting for.
    WatchMainPipe(readFd.get());
    const std::string url = GetGrpcServerUrl();
    if (url.empty()) {
        ORB_ERR("Failed to get grpc server url");
        return;
    }
    FastSupportClient client(url);
    unsigned base = 1;
    // True while a ticket handed to the main process has had no notice back; no second one is
    // handed over meanwhile.
    bool pending = false;
    for (;;) {
        if (DebugDatTransmitterDaemon::stopFlag.load() || MainGone(readFd.get())) _exit(0);
        try {
            if (DebugDatTransmitterDaemon::reloadFlag.exchange(false)) DebugDatTransmitterDaemon::Reload();
            ORB_WARN("Prepare to receive grpc request");
            auto result = client.Receive();
            ORB_WARN("Received grpc request, prepare to check and send response");
            if (!result.ticket) {
                ORB_ERR("Failed to recive data, hasFail: %d, error: %d, error msg: %s", result.status.hasFail ? 1 : 0,
                        result.status.error, result.status.message.c_str());
                BackOff(base);
                continue;
            }
            // A ticket arrived, so the channel works and the next failure starts again from the
            // shortest wait.
            base = 1;
            // Tested before the hand-over: the main process would refuse such a token as well, but
            // only after the service had been told that the ticket was accepted.
            if (!ZarnOrbisense::Transmitter::TokenFitsHeader(result.ticket->token)) {
                ORB_ERR("The ticket's token cannot go into a header");
                ORB_WARN("Sent grpc response: %d", 1);
                LogAnswerFailure(client.Send(FastSupportClient::kNotAccepted));
                continue;
            }
            if (pending) {
                if (!WaitMainProcess()) {
                    ORB_WARN("Sent grpc response: %d", 1);
                    LogAnswerFailure(client.Send(FastSupportClient::kNotAccepted));
                    // Two or three seconds. pending stays true, so the next ticket looks for the
                    // same notice again.
                    ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds((clock_.random() & 1) + 2));
                    // If the next Receive fails, its wait is 4 to 6 seconds instead of 2 or 3.
                    base = 2;
                    continue;
                }
                ORB_WARN("Finish waiting main process to respond");
            }
            // Cleared before the hand-over: if that fails, no notice will come, and waiting for
            // one would decline the tickets that follow.
            pending = false;
            ORB_WARN("Notify main process");
            if (SendTicketToMain(*result.ticket)) {
                pending = true;
                ORB_WARN("Sent grpc response: %d", 0);
                // Accepted means that the record is in the pipe, not that anything has been
                // transmitted.
                LogAnswerFailure(client.Send(FastSupportClient::kAccepted));
            } else {
                if (errno == EPIPE) _exit(0); // the main process has gone
                ORB_WARN("Sent grpc response: %d", 1);
                LogAnswerFailure(client.Send(FastSupportClient::kNotAccepted));
            }
        } catch (const std::runtime_error &e) {
            ORB_ERR("catch error: %s", e.what());
            BackOff(base);
        }
    }
}

// ---- The transmit child of a ticket (transmit_child.h).

namespace {

// A step of the child's work; an exception out of it is logged and fails the
// step, so that the child still reports, cleans up and ends.
template <typename F> bool Step(F step)
{
    try {
        return step();
    } catch (const std::exception &e) {
        ORB_ERR("catch error: %s", e.what());
    } catch (...) {
    }
    return false;
}

} // namespace

TransmitChild::TransmitChild(std::string token, ::Json::Value apps, std::string record_text,
                             const DaemonClock &clock)
    : token_(std::move(token)), apps_(std::move(apps)), record_text_(std::move(record_text)), clock_(clock)
{
}

// Starts a log collection through the web API and asks for its status until it is finished. True
// means that the wait ended, with path set or, after a timeout, empty; false means that a call
// failed or its answer had an unexpected form.
bool TransmitChild::CollectDebugFile(std::string &path)
{
    ::Json::Value params(::Json::objectValue);
    params["app_list"] = apps_;
    ::Json::Value answer;
    ZARN::APIRunner::Exec(answer, kLogCollectionApi, 1, "collect", params, "admin");
    const ::Json::Value &reply = answer; // read only: no member is added by looking
    // The order matters: each test makes the next lookup legal, since jsoncpp allows names only on
    // an object or null.
    if (!reply.isObject() || !IsTrue(reply, "success") || !reply["data"].isObject() ||
        !reply["data"]["task_id"].isString()) {
        ORB_ERR("Failed to execute log collection webapi: app list: %s, ret=[%s]", OJson::ToString(apps_).c_str(),
                CutForLog(OJson::ToString(reply)).c_str());
        return false;
    }
    const std::string task = reply["data"]["task_id"].asString();
    ::Json::Value status_params(::Json::objectValue);
    status_params["task_id"] = task;
    const auto start = clock_.now();
    for (;;) {
        // Checked once a round, so the wait can overrun the limit by a status call and a
        // five-second sleep.
        if (clock_.now() - start > kCollectionTimeout) {
            ORB_ERR("The log collection did not finish in time: task id: %s", CutForLog(task).c_str());
            // Counts as ended but without a name: UploadDebugDat then refuses the empty path, and
            // Run reports kUploadFailed, not kGenerateFailed.
            path.clear();
            return true;
        }
        ::Json::Value status_answer;
        ZARN::APIRunner::Exec(status_answer, kLogCollectionApi, 1, "status", status_params, "admin");
        const ::Json::Value &st = status_answer;
        if (!st.isObject() || !IsTrue(st, "success") || !st["data"].isObject() || !st["data"]["finished"].isBool()) {
            ORB_ERR("Failed to check log collection status: task id: %s, ret=[%s]", CutForLog(task).c_str(),
                    CutForLog(OJson::ToString(st)).c_str());
            return false;
        }
        const ::Json::Value &data = st["data"];
        if (!data["finished"].asBool()) {
            ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds(5));
            continue;
        }
        if (!data["path"].isString()) {
            ORB_ERR("Failed to get debug.dat path");
            return false;
        }
        path = data["path"].asString();
        return true;
    }
}

bool TransmitChild::UploadDebugDat(const std::string &path, int fd)
{
    if (path.empty()) {
        ORB_ERR("Debug dat file path is empty");
        return false;
    }
    ZarnOrbisense::Transmitter::DebugFileTransmitter transmitter(token_);
    bool ok = transmitter.UploadFile(path, fd, apps_);
    if (!ok) ORB_ERR("Failed to upload debug.dat to CSS server");
    return ok;
}

bool TransmitChild::ReportResult(int result)
{
    // A new transmitter with the same token, independent of the upload's, so the result can be
    // sent after a failed upload too.
    ZarnOrbisense::Transmitter::DebugFileTransmitter transmitter(token_);
    bool ok = transmitter.UpdateResult(result);
    if (!ok) ORB_ERR("Failed to update result to CSS server");
    return ok;
}

// Collects, uploads, reports, removes the file and leaves through _exit, so it does not return
// into the forked copy of the main loop. A failed step does not stop the later ones: the server
// still gets a result, and a file that was opened is still removed. The exit status is 0 only when
// all of it worked.
void TransmitChild::Run()
{
    using ZarnOrbisense::Transmitter::Result;
    // Init ignores SIGPIPE, and that survives both fork and exec; without this line the web-API
    // tool would start with it ignored.
    signal(SIGPIPE, SIG_DFL);
    int result = Result::kSuccess;
    bool ok = true;
    std::string path;
    zarn::UniqueFd file;
    struct stat opened {};
    // A collection that ended names the file to upload; with no name the
    // upload refuses it.
    const bool upload = Step([&] {
        bool ended = CollectDebugFile(path);
        if (ended && !path.empty()) {
            // The named file itself, never what a link points to, and only
            // as the web API writes it: root's own file with no other name.
            // A file another user planted, or their hard link to a file of
            // root's, is not sent.
            file = zarn::TrustedFileOpen(path.c_str(), 0, &opened);
            if (!file || opened.st_nlink != 1) {
                ORB_ERR("The debug file is not a regular file: %s", CutForLog(path).c_str());
                // With no descriptor held, the removal below also leaves the refused file alone.
                file.reset();
                ended = false;
            }
        }
        if (!ended) ORB_ERR("Failed to generagte debug.dat");
        return ended;
    });
    if (!upload) {
        result = Result::kGenerateFailed;
        ok = false;
    } else if (!Step([&] { return UploadDebugDat(path, file.get()); })) {
        ORB_ERR("Failed to transmit debug.dat");
        result = Result::kUploadFailed;
        ok = false;
    }
    const bool reported = Step([&] {
        if (ReportResult(result)) return true;
        ORB_ERR("Failed to update '%d' to server", result);
        return false;
    });
    if (!reported) ok = false;
    if (file) {
        // Only the file that was uploaded: the path must still name it.
        struct stat now {};
        // lstat looks at the name itself, not at a link's target. Device and inode together
        // identify a file, and the descriptor still held keeps the inode number from being used
        // again.
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
            ORB_ERR("Failed to remove: %s, error: %s", path.c_str(), "the path no longer names the debug file");
            ok = false;
        } else if (unlink(path.c_str()) != 0) {
            ORB_ERR("Failed to remove: %s, error: %s", path.c_str(), strerror(errno));
            ok = false;
        }
    }
    const bool finished = Step([&] {
        ORB_WARN("Finish handling the request(%s)", record_text_.c_str());
        ZarnOrbisense::Utils::LoggerManager::ReconfigureByDebugFlag();
        return true;
    });
    if (!finished) ok = false;
    // _exit skips the exit handlers and stdio buffers copied from the main process by the fork.
    _exit(ok ? 0 : 1);
}

// ---- The daemon object and its start.

std::atomic<bool> DebugDatTransmitterDaemon::reloadFlag{false};
// Both flags are static so that the signal handler reaches them without an object. After a fork
// each process has its own copy: a signal to one does not show in the other.
std::atomic<bool> DebugDatTransmitterDaemon::stopFlag{false};

namespace {

// Both ends of a new pipe, owned; false (logged) when there is none.
bool OpenPipe(zarn::UniqueFd &read_end, zarn::UniqueFd &write_end)
{
    int ends[2];
    if (pipe(ends) != 0) {
        ORB_ERR("Failed to do pipe(), err=%m");
        return false;
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return true;
}

} // namespace

DaemonClock DaemonClock::Real()
{
    // The steady clock does not follow changes of the system time, so these cannot stretch or
    // shorten the collection timeout.
    return {[] { return static_cast<unsigned>(rand()); }, [] { return std::chrono::steady_clock::now(); }};
}

// The descriptors and flags stand for the role objects' own members: the end that StartWorker
// moves into mainReadFd is the readFd that MainProcess::Loop uses.
DebugDatTransmitterDaemon::DebugDatTransmitterDaemon()
    : clock(DaemonClock::Real()), mainProcess(clock), worker(clock), mainReadFd(mainProcess.readFd),
      mainWriteFd(mainProcess.writeFd), workerReadFd(worker.readFd), workerWriteFd(worker.writeFd),
      transmitChild(mainProcess.transmitChild), notifyOwed(mainProcess.notifyOwed),
      workerGone(mainProcess.workerGone)
{
}

bool DebugDatTransmitterDaemon::Init()
{
    signal(SIGHUP, &SignalHandler);
    signal(SIGTERM, &SignalHandler);
    // A peer that has gone shows as EPIPE on the write, not as our death.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Only stores flags, leaving the real work to the loops, which act on them at their next round.
void DebugDatTransmitterDaemon::SignalHandler(int sig)
{
    if (sig == SIGHUP) reloadFlag.store(true);
    if (sig == SIGTERM) stopFlag.store(true);
}

void DebugDatTransmitterDaemon::Reload() { ZarnOrbisense::Utils::LoggerManager::ReconfigureByDebugFlag(); }

int DebugDatTransmitterDaemon::Run()
{
    // Comes before the fork, so the worker inherits the handlers and the ignored SIGPIPE.
    Init();
    // Set before the fork too: both processes get a copy and configure their logging in the first
    // round of their loops.
    reloadFlag.store(true);
    if (!StartWorker()) return 1;
    return mainProcess.Loop();
}

// Makes a pipe for each direction and forks. Only the main process returns from here; the worker
// runs its loop inside this call and ends with _exit.
bool DebugDatTransmitterDaemon::StartWorker()
{
    pid_t pid;
    {
        // Each process takes its own ends; the other side's close with this
        // scope, in both.
        zarn::UniqueFd worker_read, main_write, main_read, worker_write;
        // The pairs are crosswise: what goes into main_write comes out of worker_read, and
        // worker_write feeds main_read.
        if (!OpenPipe(worker_read, main_write) || !OpenPipe(main_read, worker_write)) return false;
        pid = ZARNLIBCProcForkEx(ZARN_FORK_DETACH | ZARN_FORK_DEVNULL);
        if (pid > 0) {
            mainReadFd = std::move(main_read);
            mainWriteFd = std::move(main_write);
        } else if (pid == 0) {
            workerReadFd = std::move(worker_read);
            workerWriteFd = std::move(worker_write);
        }
    }
    if (pid < 0) {
        ORB_ERR("Failed to fork()");
        return false;
    }
    if (pid > 0) {
        if (SetNonBlocking(mainReadFd.get()) && SetNonBlocking(mainWriteFd.get())) return true;
        ORB_ERR("Failed to set file descriptor as non-blocking");
        return false;
    }
    // The worker: it never goes back into the main process's loop.
    mainProcess.LeaveToChild();
    if (SetNonBlocking(workerWriteFd.get()) && SetNonBlocking(workerReadFd.get())) {
        worker.Loop();
    } else {
        ORB_ERR("Failed to set file descriptor as non-blocking");
    }
    // Reached when the descriptors could not be set up or when Loop returns, as it does without a
    // server URL.
    _exit(1);
}
