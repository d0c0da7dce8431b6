/*
 * Handles tickets one at a time: a turn of the loop takes a record from the worker's pipe, forks a
 * transmit child for it and, once that child has ended, writes a done record back. While a child
 * runs, further records stay unread in the pipe. A ticket that starts no child is answered with a
 * done record too, and a done record that cannot be written is remembered in notifyOwed for a
 * later turn.
 */
#include "main_process.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "debug_dat_transmitter.h"
#include "orbisense/log_format.h"
#include "pipe_record.h"
#include "transmit_child.h"

int MainProcess::Loop()
{
    // Nobody is left to wait for it, and killing it would lose its report.
    zarn::Cleanup leave = [&] { (void)std::move(transmitChild).Release(); };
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
            // While a child runs, the receive returns at once without waiting on the pipe, so this
            // sleep keeps the loop from spinning. An idle turn takes about a second, half of it in
            // select and half here.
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
    const std::optional<zarn::WaitStatus> end = transmitChild.TryWait();
    if (!end) return false;
    // Ended, or no longer ours to wait for: either way it runs no more.
    if (end->raw() == zarn::WaitStatus::kNoChild) ORB_ERR("Failed to wait for the transmit child, err=%m");
    ORB_WARN("Notify worker process");
    if (!NotifyWorker()) {
        ORB_ERR("Failed to notify worker process");
        notifyOwed = true;
    }
    // True even when the done record could not be sent: the child is gone, and notifyOwed carries
    // the debt.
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
    // Runs on both failing returns below, so a refused ticket or a failed fork still yields a done
    // record.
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
        // The child has its own copy of the guard, which must not report a ticket the child is
        // only starting on.
        std::move(guard).Cancel();
        LeaveToChild();
        TransmitChild(token, apps, shown, clock_).Run();
        return 1;
    });
    if (!transmitChild) {
        ORB_ERR("Failed to fork()");
        return false;
    }
    notify = false;
    return true;
}

void MainProcess::LeaveToChild()
{
    CloseFd(readFd);
    CloseFd(writeFd);
    CloseFd(pidFile);
}
