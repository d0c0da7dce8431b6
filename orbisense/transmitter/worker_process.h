// The worker process: it holds the monitoring service's request channel,
// answers each request and hands accepted tickets to the main process.
#ifndef ZARN_ORBISENSE_WORKER_PROCESS_H
#define ZARN_ORBISENSE_WORKER_PROCESS_H

#include <string>

#include "transmitter_seams.h"
#include "zarn/owners.h"
#include "zarnorbisense/fast_support.h"

class WorkerProcess {
public:
    explicit WorkerProcess(const DaemonClock &clock) : clock_(clock) {}
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    // The ticket loop; returns only when no channel is configured.
    void Loop();
    // One back-off pause, doubling base up to the cap.
    void BackOff(unsigned &base);
    bool SendTicketToMain(const ZarnOrbisense::FastSupport::Ticket &ticket);
    bool WaitMainProcess();
    static std::string GetGrpcServerUrl();

    zarn::UniqueFd readFd;  // the main-to-worker pipe
    zarn::UniqueFd writeFd; // the worker-to-main pipe

private:
    const DaemonClock &clock_;
};

#endif
