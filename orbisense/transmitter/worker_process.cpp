/*
 * Receives tickets from the request channel, hands each acceptable one to the main process over a
 * pipe and answers the sender. Loop allows one ticket in flight: pending stays set after a
 * hand-over until WaitMainProcess reads a successful record, and only then does the next ticket go
 * out. Failed receives are spaced out by BackOff. Both pipes must be in place before Loop starts,
 * since it first arranges through SIGIO that the worker exits when the main process closes its
 * end.
 */
#include "worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "debug_dat_transmitter.h"
#include "orbisense/log_format.h"
#include "pipe_record.h"
#include "transmitter.h"

using ZarnOrbisense::FastSupport::FastSupportClient;
using ZarnOrbisense::FastSupport::RequestStatus;
using ZarnOrbisense::FastSupport::Ticket;

namespace {

// The worker's end of the main-to-worker pipe, watched through SIGIO: when
// the main process has gone the worker goes too, even while it waits on
// the request channel.
int g_watched_fd = -1;

// Uses only poll and _exit, which may be called from a signal handler, and restores errno for the
// code it interrupted.
void OnMainPipeEvent(int)
{
    const int saved = errno;
    pollfd p{g_watched_fd, POLLIN, 0};
    if (g_watched_fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) _exit(0);
    errno = saved;
}

// Unread data in the pipe makes this false even after a hang-up.
bool MainGone(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN);
}

// The order matters. The handler and its descriptor are set before O_ASYNC, because an unhandled
// SIGIO ends the process, and the owner is set so that the signal has a receiver. The last check
// catches a main process that closed the pipe before signals were on.
void WatchMainPipe(int fd)
{
    g_watched_fd = fd;
    struct sigaction sa {};
    sa.sa_handler = &OnMainPipeEvent;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    fcntl(fd, F_SETOWN, getpid());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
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
    record["apps"] = ::Json::Value(::Json::arrayValue);
    for (const auto &app : ticket.apps) record["apps"].append(app);
    if (!WritePipeRecord(writeFd.get(), record)) {
        ORB_ERR("Failed to send message to main process");
        return false;
    }
    return true;
}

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

// Pauses between 2 * base and 3 * base seconds: with base 1 that is 2 or 3, with base 128 it is
// 256 to 384. A draw of 600 or more pauses 600 and leaves base alone, so base stops at 512 at the
// latest, where 2 * base is already 1024. base must not be 0, which would never pause or grow.
void WorkerProcess::BackOff(unsigned &base)
{
    const unsigned n = clock_.random() % (base + 1) + 2 * base;
    if (n < 600) {
        ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds(n));
        base = 2 * base;
    } else {
        ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds(600));
    }
}

void WorkerProcess::Loop()
{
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
    bool pending = false;
    for (;;) {
        if (DebugDatTransmitterDaemon::stopFlag.load() || MainGone(readFd.get())) _exit(0);
        try {
            // exchange clears the flag before the reload, so a request raised during it is seen on
            // the next round.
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
            base = 1;
            // Refused here, since SendRequest would not put such a token into its header either.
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
                    ZarnOrbisense::Transmitter::Sleep(std::chrono::seconds((clock_.random() & 1) + 2));
                    base = 2;
                    continue;
                }
                ORB_WARN("Finish waiting main process to respond");
            }
            pending = false;
            ORB_WARN("Notify main process");
            // Accepted is sent only after the record is in the pipe; a failed hand-over is
            // answered as not accepted.
            if (SendTicketToMain(*result.ticket)) {
                pending = true;
                ORB_WARN("Sent grpc response: %d", 0);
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
