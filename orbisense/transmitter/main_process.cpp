#include "main_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "debug_dat_transmitter.h"
#include "orbisense/log_format.h"
#include "pipe_record.h"
#include "transmit_child.h"
#include "zarn/proc.h"

int MainProcess::Loop()
{
    while (!DebugDatTransmitterDaemon::stopFlag.load()) {
        if (DebugDatTransmitterDaemon::reloadFlag.exchange(false)) DebugDatTransmitterDaemon::Reload();
        if (notifyOwed && !transmitChild) {
            ORB_WARN("Notify worker process");
            notifyOwed = !NotifyWorker();
        }
        ::Json::Value record;
        if (!ReceiveFromWorker(record)) {
            if (workerGone) {
                ORB_ERR("The worker process has gone, the daemon stops");
                return 1;
            }
            ZarnOrbisense::Transmitter::Sleep(std::chrono::milliseconds(500));
            continue;
        }
        if (!StartToTransmitDebugFile(record)) ORB_ERR("Failed to send debug file");
    }
    return 0;
}

bool MainProcess::ReapTransmitChild()
{
    if (!transmitChild) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(*transmitChild, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // Ended, or no longer ours to wait for: either way it runs no more.
    if (r < 0) ORB_ERR("Failed to wait for the transmit child, err=%m");
    transmitChild.reset();
    ORB_WARN("Notify worker process");
    if (!NotifyWorker()) {
        ORB_ERR("Failed to notify worker process");
        notifyOwed = true;
    }
    return true;
}

bool MainProcess::ReceiveFromWorker(::Json::Value &record)
{
    if (!ReapTransmitChild()) return false;
    if (!WaitReadable(readFd.get())) return false;
    if (!ReadPipeRecord(readFd.get(), record, &workerGone)) {
        ORB_ERR("Failed to receive message from worker process");
        return false;
    }
    return true;
}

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
    pid_t pid = ZARNLIBCProcFork();
    if (pid < 0) {
        ORB_ERR("Failed to fork()");
        return false;
    }
    if (pid == 0) {
        std::move(guard).Cancel();
        LeaveToChild();
        TransmitChild(token, apps, shown, clock_).Run();
    }
    transmitChild = pid;
    notify = false;
    return true;
}

void MainProcess::LeaveToChild()
{
    CloseFd(readFd);
    CloseFd(writeFd);
    CloseFd(pidFile);
}
