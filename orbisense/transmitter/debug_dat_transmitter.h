// The transmitter daemon's face: its signal flags and start, and the roles
// of its three kinds of process, each a class of its own: the main process
// (main_process.h), the worker that holds the monitoring service's request
// channel (worker_process.h) and the transmit child of a ticket
// (transmit_child.h). Their code is in debug_dat_transmitter.cpp.
#ifndef ZARN_ORBISENSE_DEBUG_DAT_TRANSMITTER_H
#define ZARN_ORBISENSE_DEBUG_DAT_TRANSMITTER_H

#include <sys/types.h>

#include <json/value.h>

#include <atomic>
#include <string>

#include "main_process.h"
#include "pipe_record.h"
#include "transmit_child.h"
#include "transmitter_seams.h"
#include "worker_process.h"
#include "zarn/owners.h"
#include "zarnorbisense/fast_support.h"

inline constexpr const char kTransmitterPidFile[] = "/var/run/zarnorb_debug_dat_transmitter.pid";

class DebugDatTransmitterDaemon {
public:
    DebugDatTransmitterDaemon();
    DebugDatTransmitterDaemon(const DebugDatTransmitterDaemon &) = delete;
    DebugDatTransmitterDaemon &operator=(const DebugDatTransmitterDaemon &) = delete;

    // Set by SIGHUP (and at start) / by SIGTERM.
    static std::atomic<bool> reloadFlag;
    static std::atomic<bool> stopFlag;

    bool Init();
    static void SignalHandler(int sig);
    static void Reload();
    static void CloseFd(zarn::UniqueFd &fd) { ::CloseFd(fd); }
    static bool SetNonBlocking(int fd) { return ::SetNonBlocking(fd); }

    // The main process's life: 0 after SIGTERM, 1 when no worker could be
    // started or the worker has gone.
    int Run();
    // Forks the worker; true in the main process. The worker process does
    // not come back.
    bool StartWorker();

    static bool WaitReadable(int fd) { return ::WaitReadable(fd); }
    static bool WritePipeRecord(int fd, const ::Json::Value &value) { return ::WritePipeRecord(fd, value); }
    static bool ReadPipeRecord(int fd, ::Json::Value &value) { return ::ReadPipeRecord(fd, value); }

    // The main process's part.
    bool ReapTransmitChild() { return mainProcess.ReapTransmitChild(); }
    bool ReceiveFromWorker(::Json::Value &record) { return mainProcess.ReceiveFromWorker(record); }
    bool NotifyWorker() { return mainProcess.NotifyWorker(); }
    bool StartToTransmitDebugFile(const ::Json::Value &record) { return mainProcess.StartToTransmitDebugFile(record); }

    // The worker's part.
    bool SendTicketToMain(const ZarnOrbisense::FastSupport::Ticket &ticket) { return worker.SendTicketToMain(ticket); }
    bool WaitMainProcess() { return worker.WaitMainProcess(); }
    static std::string GetGrpcServerUrl() { return WorkerProcess::GetGrpcServerUrl(); }
    void WorkerLoop() { worker.Loop(); }
    void BackOff(unsigned &base) { worker.BackOff(base); }

    // The transmit child's part.
    bool UploadDebugDat(const std::string &token, const ::Json::Value &apps, const std::string &path, int fd)
    {
        return TransmitChild(token, apps, "", clock).UploadDebugDat(path, fd);
    }
    bool ReportResult(const std::string &token, int result)
    {
        return TransmitChild(token, ::Json::Value(), "", clock).ReportResult(result);
    }

    DaemonClock clock;
    MainProcess mainProcess;
    WorkerProcess worker;

    // Each role's descriptors and state, by the daemon's names.
    zarn::UniqueFd &mainReadFd;
    zarn::UniqueFd &mainWriteFd;
    zarn::UniqueFd &workerReadFd;
    zarn::UniqueFd &workerWriteFd;
    zarn::Child &transmitChild;
    bool &notifyOwed;
    bool &workerGone;
};

#endif
