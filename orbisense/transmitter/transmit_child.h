// The transmit child of one ticket: it has the appliance collect the debug
// file, uploads it, reports the outcome, removes the file and ends.
#ifndef ZARN_ORBISENSE_TRANSMIT_CHILD_H
#define ZARN_ORBISENSE_TRANSMIT_CHILD_H

#include <json/value.h>

#include <chrono>
#include <string>

#include "transmitter_seams.h"
#include "zarn/owners.h"

// The web API that collects the appliance's logs.
inline constexpr const char kLogCollectionApi[] = "ZARN.Core.SupportForm.Log";
// A collection not finished after this long ends with no file.
inline constexpr std::chrono::seconds kCollectionTimeout{1199};

class TransmitChild {
public:
    TransmitChild(std::string token, ::Json::Value apps, std::string record_text, const DaemonClock &clock);
    TransmitChild(const TransmitChild &) = delete;
    TransmitChild &operator=(const TransmitChild &) = delete;

    // The child's whole work; ends the process.
    [[noreturn]] void Run();
    // The collection through the web API: true when it ended, with the
    // file's path ("" when it ran out of time or named none).
    bool CollectDebugFile(std::string &path);
    bool UploadDebugDat(const std::string &path, int fd);
    bool ReportResult(int result);

private:
    const std::string token_;
    const ::Json::Value apps_;
    const std::string record_text_;
    const DaemonClock &clock_;
};

#endif
