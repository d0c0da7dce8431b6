// The transmit child's HTTP side: the upload of the debug data file and the
// report of a ticket's result to the support server.
#ifndef ZARN_ORBISENSE_TRANSMITTER_H
#define ZARN_ORBISENSE_TRANSMITTER_H

#include <curl/curl.h>
#include <json/value.h>

#include <functional>
#include <string>
#include <string_view>

#include "orbisense/log_format.h"
#include "transmitter_seams.h"
#include "zarnorbisense/curl.h"

namespace ZarnOrbisense {

// The monitoring package's configuration (JSON).
inline constexpr const char kVexServerConfPath[] = "/usr/zarn/etc/zarnvexserver.conf";

namespace Utils {

// curl_easy_setopt; a failure throws CurlFailedException naming the option.
template <typename T> void CurlSetOpt(CURL *handle, const char *name, CURLoption option, T value)
{
    CURLcode rc = curl_easy_setopt(handle, option, value);
    if (rc != CURLE_OK) throw CurlFailedException(std::string("CurlSetOpt: ") + name, rc);
}

} // namespace Utils

namespace Transmitter {

enum Result : int { kSuccess = 0, kGenerateFailed = 1, kUploadFailed = 2 };

std::string ResultText(int result);

// A token goes into a header only when it is printable ASCII, of any
// length.
bool TokenFitsHeader(std::string_view token);

// A reply body beyond this is a failed reply; its transfer is not repeated.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// How a read of the configuration went.
enum class ConfRead { kRead, kOthersWrite, kUnreadable, kInvalid };

// The URL at "debug_dat_file_transmitter" / server / "url" of the
// configuration into url (left empty when the read did not succeed).
ConfRead ReadConfServerUrl(const char *server, std::string &url);

// The same URL, "" when there is none; why is logged at the reader's place
// (its ORB_LOG_FILE and the line of the call), since the daemon and the
// transmitter each log their own read.
template <std::size_t N>
std::string ConfServerUrl(const char *server, const char (&file)[N], int line = __builtin_LINE())
{
    using Utils::LogFormatted;
    std::string url;
    switch (ReadConfServerUrl(server, url)) {
    case ConfRead::kRead: break;
    case ConfRead::kOthersWrite:
        LogFormatted(LOG_ERR, "%s:%d %s is writable by others, not read", file, line, kVexServerConfPath);
        [[fallthrough]];
    case ConfRead::kUnreadable:
        LogFormatted(LOG_ERR, "%s:%d Failed to read conf from: [%s]", file, line, kVexServerConfPath);
        break;
    // The configuration itself stays out of the log: it may hold secrets.
    case ConfRead::kInvalid:
        LogFormatted(LOG_ERR, "%s:%d Failed to validate data: [%s]", file, line, kVexServerConfPath);
        break;
    }
    return url;
}

// The server's reply counts as success only as a JSON object whose
// "success" is the bool true; anything else is logged.
bool ReplySucceeded(const std::string &body);

class DebugFileTransmitter {
public:
    using SetUp = std::function<bool(CURL *, curl_slist *&)>;

    explicit DebugFileTransmitter(std::string token);

    std::string GetCssServerUrl();
    // Uploads the open regular file fd (named path) with the apps.
    bool UploadFile(const std::string &path, int fd, const ::Json::Value &apps);
    bool UpdateResult(int result);
    bool SendRequest(const SetUp &setup, const std::string &path);

private:
    std::string token_;
    std::string serial_number_;
};

} // namespace Transmitter
} // namespace ZarnOrbisense

#endif
