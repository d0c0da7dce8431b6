#include "debug_dat_transmitter.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "orbisense/log_format.h"
#include "zarn/proc.h"
#include "zarnorbisense/logger.h"

std::atomic<bool> DebugDatTransmitterDaemon::reloadFlag{false};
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
    return {[] { return static_cast<unsigned>(rand()); }, [] { return std::chrono::steady_clock::now(); }};
}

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

void DebugDatTransmitterDaemon::SignalHandler(int sig)
{
    if (sig == SIGHUP) reloadFlag.store(true);
    if (sig == SIGTERM) stopFlag.store(true);
}

void DebugDatTransmitterDaemon::Reload() { ZarnOrbisense::Utils::LoggerManager::ReconfigureByDebugFlag(); }

int DebugDatTransmitterDaemon::Run()
{
    Init();
    reloadFlag.store(true);
    if (!StartWorker()) return 1;
    return mainProcess.Loop();
}

bool DebugDatTransmitterDaemon::StartWorker()
{
    pid_t pid;
    {
        // Each process takes its own ends; the other side's close with this
        // scope, in both.
        zarn::UniqueFd worker_read, main_write, main_read, worker_write;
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
    _exit(1);
}
