/*
 * Sends a debug file and a ticket's result to the configured server over libcurl. UploadFile and
 * UpdateResult each describe their body in a set-up callback and pass it to SendRequest, which
 * adds the token, the URL and the common options, runs the transfer and lets ReplySucceeded judge
 * the answer. Data that curl only points to, such as the form, the file source and the JSON text,
 * belongs to the calling method and so outlives the curl handle.
 */
#include "transmitter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orbisense/json_text.h"
#include "orbisense/log_format.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"
#include "zarnorbisense/serial_number.h"

namespace ZarnOrbisense::Transmitter {

namespace {

using Utils::CurlFailedException;
using Utils::CurlSetOpt;

// Tries in all, the first one included; only a failed transfer is repeated, never an answer the
// server gave in full.
constexpr int kTransfers = 5;

using UniqueEasy = zarn::Unique<zarn::PointerTraits<CURL, &curl_easy_cleanup>>;
using UniqueSlist = zarn::Unique<zarn::PointerTraits<curl_slist, &curl_slist_free_all>>;
using UniqueMime = zarn::Unique<zarn::PointerTraits<curl_mime, &curl_mime_free>>;

// The reply body, bounded: beyond kMaxReplyBytes the transfer is cut off
// and the reply marked as too long.
struct ReplyBody {
    std::string text;
    bool overlong = false;
};

// A return value other than the byte count makes curl end the transfer with a write error, so 0 is
// how an overlong reply is cut off. With 65000 bytes held, a chunk of 1000 would make 66000, over
// the limit of 65536, and none of that chunk is kept.
size_t CollectBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<ReplyBody *>(user);
    const size_t n = size * count;
    if (body->text.size() + n > kMaxReplyBytes) {
        body->overlong = true;
        return 0;
    }
    body->text.append(data, n);
    return n;
}

// The upload's file part reads the open descriptor, from the start again
// on each transfer, and never more than the size the form declared for it.
struct FileSource {
    int fd;
    curl_off_t size;
    curl_off_t offset = 0;
};

// Returning 0 tells curl the part is complete. With 100 bytes declared and 70 already sent, at
// most 30 more are asked for, even if the file has grown to 150. pread leaves the descriptor's own
// position alone, so offset is the only state to rewind.
size_t ReadFile(char *buf, size_t size, size_t count, void *user)
{
    auto *src = static_cast<FileSource *>(user);
    if (src->offset >= src->size) return 0;
    // Bytes the file gained since are left out: the parts behind stay whole.
    const size_t want = static_cast<size_t>(std::min<curl_off_t>(static_cast<curl_off_t>(size * count),
                                                                  src->size - src->offset));
    for (;;) {
        ssize_t n = pread(src->fd, buf, want, src->offset);
        if (n > 0) {
            src->offset += n;
            return static_cast<size_t>(n);
        }
        // A file that ended early would leave the server waiting for the
        // bytes the form announced: this try fails at once instead.
        if (n == 0 || errno != EINTR) return CURL_READFUNC_ABORT;
    }
}

// Called by curl to rewind the part when the form is sent again; moving offset is enough, as
// ReadFile passes it to pread.
int SeekFile(void *user, curl_off_t offset, int origin)
{
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<FileSource *>(user)->offset = offset;
    return CURL_SEEKFUNC_OK;
}

void MimeCheck(CURLcode rc, const std::string &what)
{
    if (rc != CURLE_OK) throw CurlFailedException(what, rc);
}

// curl copies the name and the value, so temporaries may be passed; the explicit size keeps a
// value with a NUL byte whole. The part belongs to the form and is freed with it.
void AddTextPart(curl_mime *mime, const std::string &name, const std::string &value)
{
    curl_mimepart *part = curl_mime_addpart(mime);
    if (!part) throw CurlFailedException("curl_mime_addpart: " + name, CURLE_OUT_OF_MEMORY);
    MimeCheck(curl_mime_name(part, name.c_str()), "curl_mime_name: " + name);
    MimeCheck(curl_mime_data(part, value.data(), value.size()), "curl_mime_data: " + name);
}

std::string BaseName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a step of a request's set-up; an exception fails it, logged.
template <typename F> bool SetUpStep(F step)
{
    try {
        step();
        return true;
    } catch (const CurlFailedException &e) {
        ORB_ERR("Request failed, CURLcode=[%d], what=[%s]", e.code, e.what());
    } catch (const std::exception &e) {
        ORB_ERR("Request failed, what=[%s]", e.what());
    }
    return false;
}

} // namespace

std::string ResultText(int result)
{
    switch (result) {
    case kSuccess: return "Success";
    case kGenerateFailed: return "Failed to generate debug file";
    case kUploadFailed: return "Failed to upload debug file to server";
    default: return "Unknown";
    }
}

// A CR or LF in the token would end the header line and let the rest pass as another header. An
// empty token is refused because curl leaves out a header that has nothing after its colon.
bool TokenFitsHeader(std::string_view token)
{
    if (token.empty()) return false;
    for (unsigned char c : token)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

DebugFileTransmitter::DebugFileTransmitter(std::string token) : token_(std::move(token))
{
    if (auto sn = Utils::GetSerialNumber()) {
        serial_number_ = *sn;
    } else {
        ORB_ERR("Failed to get serial number");
    }
}

ConfRead ReadConfServerUrl(const char *server, std::string &url)
{
    url.clear();
    // Root's own regular file that only root may write, read without
    // blocking: it names where debug data goes. A FIFO, or a file another
    // user put there or may change, is refused as an unreadable one is.
    std::string text;
    ::Json::Value conf;
    if (!zarn::TrustedFileText(kVexServerConfPath, 0, Json::kMaxFileBytes, text, ZARN_TRUST_OWNER_WRITE_ONLY)) {
        return errno == EACCES ? ConfRead::kOthersWrite : ConfRead::kUnreadable;
    }
    if (!Json::FromString(text, conf)) return ConfRead::kUnreadable;
    // Each level is checked before it is indexed, because jsoncpp does not accept a lookup by name
    // on a string, number or array. An empty "url" still counts as read; SendRequest then stops on
    // the empty base.
    if (conf.isObject()) {
        const ::Json::Value &t = conf["debug_dat_file_transmitter"];
        if (t.isObject()) {
            const ::Json::Value &entry = t[server];
            if (entry.isObject() && entry["url"].isString()) {
                url = entry["url"].asString();
                return ConfRead::kRead;
            }
        }
    }
    return ConfRead::kInvalid;
}

std::string DebugFileTransmitter::GetCssServerUrl() { return ConfServerUrl("css_server", ORB_LOG_FILE); }

bool DebugFileTransmitter::UploadFile(const std::string &path, int fd, const ::Json::Value &apps)
{
    if (path.empty()) {
        ORB_ERR("File path is empty");
        return false;
    }
    struct stat st;
    // The open descriptor is checked rather than the path, so the file examined is the one sent;
    // path serves only for the form's file name and the log.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ORB_ERR("The debug file is not a regular file: %s", path.c_str());
        return false;
    }
    FileSource source{fd, st.st_size};
    // Declared here and not in the callback: the form must outlive the curl handle that
    // SendRequest creates and frees.
    UniqueMime mime;
    auto setup = [&](CURL *curl, curl_slist *&) {
        return SetUpStep([&] {
            mime.reset(curl_mime_init(curl));
            if (!mime) throw CurlFailedException("curl_mime_init", CURLE_OUT_OF_MEMORY);
            curl_mimepart *file = curl_mime_addpart(mime.get());
            if (!file) throw CurlFailedException("curl_mime_addpart: debug_file", CURLE_OUT_OF_MEMORY);
            MimeCheck(curl_mime_name(file, "debug_file"), "curl_mime_name: debug_file");
            MimeCheck(curl_mime_filename(file, BaseName(path).c_str()), "curl_mime_filename");
            MimeCheck(curl_mime_type(file, "application/octet-stream"), "curl_mime_type");
            // The size declared here must equal source.size, since curl announces it to the server
            // and ReadFile stops at it. No free callback is given, because source is a local.
            MimeCheck(curl_mime_data_cb(file, st.st_size, &ReadFile, &SeekFile, nullptr, &source),
                      "curl_mime_data_cb");
            AddTextPart(mime.get(), "serial_number", serial_number_);
            // The apps ["a", "b"] become the fields debug_data_apps[0] and debug_data_apps[1]. A
            // value that is not an array adds no fields, while one entry that is not a string
            // fails the whole request before anything is sent.
            for (::Json::ArrayIndex i = 0; apps.isArray() && i < apps.size(); ++i) {
                const ::Json::Value &app = apps[i];
                if (!app.isString()) throw std::runtime_error("an app name is not a string");
                AddTextPart(mime.get(), "debug_data_apps[" + std::to_string(i) + "]", app.asString());
            }
            CurlSetOpt(curl, "CURLOPT_MIMEPOST", CURLOPT_MIMEPOST, mime.get());
        });
    };
    if (!SendRequest(setup, "/orbisense/ps_files")) {
        ORB_ERR("Failed to upload debug.dat file");
        return false;
    }
    return true;
}

bool DebugFileTransmitter::UpdateResult(int result)
{
    // curl keeps only a pointer to POSTFIELDS data, so the text must live until SendRequest
    // returns, outside the callback that fills it.
    std::string body;
    auto setup = [&](CURL *curl, curl_slist *&headers) {
        return SetUpStep([&] {
            ::Json::Value v(::Json::objectValue);
            v["status"] = ResultText(result);
            v["serial_number"] = serial_number_;
            body = Json::ToString(v);
            CurlSetOpt(curl, "CURLOPT_POSTFIELDS", CURLOPT_POSTFIELDS, body.c_str());
            CurlSetOpt(curl, "CURLOPT_POSTFIELDSIZE", CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            Utils::CurlSlistAppend(headers, "Content-Type: application/json");
        });
    };
    if (!SendRequest(setup, "/orbisense/ps_results")) {
        ORB_ERR("Failed to update result to server");
        return false;
    }
    return true;
}

// The callback runs first, so that it can add its own headers and body; a refused token or a
// missing URL then ends the request before any transfer. Returns true only when a transfer
// completed and its reply passed ReplySucceeded.
bool DebugFileTransmitter::SendRequest(const SetUp &setup, const std::string &path)
{
    UniqueEasy curl(curl_easy_init());
    UniqueSlist headers;
    if (!curl) {
        ORB_ERR("Failed to set opt");
        return false;
    }
    if (!setup(curl.get(), *zarn::InOutParam(headers))) {
        ORB_ERR("Failed to set opt");
        return false;
    }
    if (!TokenFitsHeader(token_)) {
        ORB_ERR("The ticket's token cannot go into a header");
        return false;
    }
    const std::string base = GetCssServerUrl();
    if (base.empty()) {
        ORB_ERR("Failed to get css server url");
        return false;
    }
    ReplyBody body;
    const bool set = SetUpStep([&] {
        Utils::CurlSlistAppend(*zarn::InOutParam(headers), "AUTH-TOKEN: " + token_);
        CurlSetOpt(curl.get(), "CURLOPT_HTTPHEADER", CURLOPT_HTTPHEADER, headers.get());
        CurlSetOpt(curl.get(), "CURLOPT_URL", CURLOPT_URL, (base + path).c_str());
        CurlSetOpt(curl.get(), "CURLOPT_CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT, 120L);
        // The limit holds for each try, connecting included, so five timed-out tries can take 9000
        // seconds plus the pauses.
        CurlSetOpt(curl.get(), "CURLOPT_TIMEOUT", CURLOPT_TIMEOUT, 1800L);
        // Only the server named by the configuration, verified, over HTTP(S).
        CurlSetOpt(curl.get(), "CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, "http,https");
        CurlSetOpt(curl.get(), "CURLOPT_REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A redirect is not followed, so the token stays with the configured server; the
        // redirect's own body is judged as the reply.
        CurlSetOpt(curl.get(), "CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 0L);
        CurlSetOpt(curl.get(), "CURLOPT_SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER, 1L);
        CurlSetOpt(curl.get(), "CURLOPT_SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST, 2L);
        CurlSetOpt(curl.get(), "CURLOPT_NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
        CurlSetOpt(curl.get(), "CURLOPT_WRITEFUNCTION", CURLOPT_WRITEFUNCTION, &CollectBody);
        CurlSetOpt(curl.get(), "CURLOPT_WRITEDATA", CURLOPT_WRITEDATA, static_cast<void *>(&body));
    });
    if (!set) return false;

    bool transferred = false;
    for (int i = 0; i < kTransfers && !transferred; ++i) {
        body.text.clear(); // a failed try leaves no part of its reply behind
        try {
            Utils::CurlPerform(curl.get());
            transferred = true;
        } catch (const CurlFailedException &e) {
            // Too long is the server's answer, not a lost transfer: not tried again.
            if (body.overlong) break;
            ORB_ERR("curl_easy_perform() failed: CURLcode=[%d], what=[%s]", e.code, e.what());
        } catch (const std::exception &e) {
            ORB_ERR("Request failed, what=[%s]", e.what());
        }
        if (!transferred) Sleep(std::chrono::seconds(1));
    }
    if (body.overlong) {
        ORB_ERR("The server's reply is over %zu bytes", kMaxReplyBytes);
        return false;
    }
    // The last failed try may have left a part that parses as a success; once cleared, it makes
    // ReplySucceeded return false.
    if (!transferred) body.text.clear();
    return ReplySucceeded(body.text);
}

bool ReplySucceeded(const std::string &body)
{
    ::Json::Value reply;
    if (body.empty() || !Json::FromString(body, reply)) {
        ORB_ERR("Failed to parse server resp: %s", body.c_str());
        return false;
    }
    // The type is tested before the value because asBool would also take the number 1 as true.
    if (!reply.isObject() || !reply["success"].isBool() || !reply["success"].asBool()) {
        ORB_ERR("Failed to send form server resp: %s", body.substr(0, 256).c_str());
        return false;
    }
    return true;
}

} // namespace ZarnOrbisense::Transmitter
