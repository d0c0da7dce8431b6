// The transmitter daemon: its main process, the worker that holds the
// monitoring service's request channel, and the transmit child of a ticket.
#ifndef ZARN_ORBISENSE_DEBUG_DAT_TRANSMITTER_H
#define ZARN_ORBISENSE_DEBUG_DAT_TRANSMITTER_H

#include <sys/types.h>

#include <json/value.h>

#include <boost/optional.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "transmitter_seams.h"
#include "zarnorbisense/fast_support.h"

inline constexpr const char kTransmitterPidFile[] = "/var/run/zarnorb_debug_dat_transmitter.pid";
// One record on the pipes between main and worker: JSON text, NUL-filled.
inline constexpr std::size_t kPipeRecordBytes = 2048;
// The web API that collects the appliance's logs.
inline constexpr const char kLogCollectionApi[] = "ZARN.Core.SupportForm.Log";
// A collection not finished after this long ends with no file.
inline constexpr std::chrono::seconds kCollectionTimeout{1199};

class DebugDatTransmitterDaemon {
public:
    DebugDatTransmitterDaemon();
    ~DebugDatTransmitterDaemon();
    DebugDatTransmitterDaemon(const DebugDatTransmitterDaemon &) = delete;
    DebugDatTransmitterDaemon &operator=(const DebugDatTransmitterDaemon &) = delete;

    // Set by SIGHUP (and at start) / by SIGTERM.
    static std::atomic<bool> reloadFlag;
    static std::atomic<bool> stopFlag;

    bool Init();
    static void SignalHandler(int sig);
    void Reload();
    void CloseFd(int &fd);
    bool SetNonBlocking(int fd);

    // The main process's life: 0 after SIGTERM, 1 when no worker could be
    // started or the worker has gone.
    int Run();
    bool StartWorker();
    bool ReapTransmitChild();
    bool ReceiveFromWorker(::Json::Value &record);

    bool WaitReadable(int fd);
    bool WritePipeRecord(int fd, const ::Json::Value &value);
    bool ReadPipeRecord(int fd, ::Json::Value &value);
    bool SendTicketToMain(const ZarnOrbisense::FastSupport::Ticket &ticket);
    bool NotifyWorker();
    bool WaitMainProcess();
    std::string GetGrpcServerUrl();
    // The worker's ticket loop; returns only when no channel is configured.
    void WorkerLoop();
    // One back-off pause of the worker, doubling base up to the cap.
    void BackOff(unsigned &base);

    bool StartToTransmitDebugFile(const ::Json::Value &record);
    // The transmit child's whole work; ends the process.
    [[noreturn]] void TransmitDebugFile(const std::string &token, const ::Json::Value &apps,
                                        const std::string &record_text);
    // The collection through the web API: true when it ended, with the
    // file's path ("" when it ran out of time or named none).
    bool CollectDebugFile(const ::Json::Value &apps, std::string &path);
    bool UploadDebugDat(const std::string &token, const ::Json::Value &apps, const std::string &path, int fd);
    bool ReportResult(const std::string &token, int result);

    int mainReadFd;
    int mainWriteFd;
    int workerReadFd;
    int workerWriteFd;
    boost::optional<pid_t> transmitChild;

    // The main process's pid file (owned by the entry): its children let go
    // of it, so that the lock ends with the main process.
    int pidFileFd = -1;
    // A done record that could not be written yet: sent again each turn.
    bool notifyOwed = false;
    // The worker's pipe reached its end: the worker has gone.
    bool workerGone = false;
    DaemonClock clock;
};

// The record as text with its token hidden, for the log.
std::string RecordForLog(const ::Json::Value &record);
// A ticket record the daemon can act on: an object with a token that fits
// a header and an array of app names.
bool IsTicketRecord(const ::Json::Value &record);

#endif
