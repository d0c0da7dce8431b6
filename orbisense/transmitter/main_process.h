// The main process's side of the daemon: the pipe ends it holds, the one
// transmit child it waits for, the done record it owes the worker.
#ifndef ZARN_ORBISENSE_MAIN_PROCESS_H
#define ZARN_ORBISENSE_MAIN_PROCESS_H

#include <json/value.h>

#include "transmitter_seams.h"
#include "zarn/child.h"
#include "zarn/owners.h"

class MainProcess {
public:
    explicit MainProcess(const DaemonClock &clock) : clock_(clock) {}
    MainProcess(const MainProcess &) = delete;
    MainProcess &operator=(const MainProcess &) = delete;

    // Turns until SIGTERM (0), or until the worker has gone (1); a transmit
    // child still running is let go, to finish its ticket on its own.
    int Loop();
    bool ReapTransmitChild();
    bool ReceiveFromWorker(::Json::Value &record);
    bool NotifyWorker();
    bool StartToTransmitDebugFile(const ::Json::Value &record);
    // In a process forked from this one: lets go of what only the main
    // process holds, so that the worker sees its end and the pid file's lock
    // ends with it.
    void LeaveToChild();

    zarn::UniqueFd readFd;  // the worker-to-main pipe
    zarn::UniqueFd writeFd; // the main-to-worker pipe
    // The pid file, held with its lock for as long as the daemon runs.
    zarn::UniqueFd pidFile;
    zarn::Child transmitChild;
    // A done record that could not be written yet: sent again each turn.
    bool notifyOwed = false;
    // The worker's pipe reached its end: the worker has gone.
    bool workerGone = false;

private:
    const DaemonClock &clock_;
};

#endif
