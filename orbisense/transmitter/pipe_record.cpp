/*
 * Moves JSON values between two processes as blocks of exactly kPipeRecordBytes, so the reader
 * finds each record's end without a length field. The writer pads the text with NULs and the
 * reader insists on a full block that ends in one. The other helpers check a ticket's shape before
 * it is acted on and keep tokens and long text out of the log.
 */
#include "pipe_record.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "orbisense/json_text.h"
#include "orbisense/log_format.h"
#include "transmitter.h"

namespace OJson = ZarnOrbisense::Json;

namespace {

template <typename Io> ssize_t Uninterrupted(Io io)
{
    ssize_t n;
    do {
        n = io();
    } while (n < 0 && errno == EINTR);
    return n;
}

// One record moves in one read or write of all its bytes.
bool WholeRecord(ssize_t n)
{
    // Callers have dealt with a negative count before this cast; 0, the end of the pipe, fails
    // here like a short count.
    if (static_cast<std::size_t>(n) == kPipeRecordBytes) return true;
    ORB_ERR("Unexpected error, expected count: %zd, real count: %zd", static_cast<ssize_t>(kPipeRecordBytes), n);
    return false;
}

} // namespace

// A text of 1024 bytes passes unchanged; one of 1025 becomes 1027, the first 1024 and three dots.
std::string CutForLog(const std::string &s) { return s.size() > 1024 ? s.substr(0, 1024) + "..." : s; }

bool IsTrue(const ::Json::Value &v, const char *key) { return v[key].isBool() && v[key].asBool(); }

std::string RecordForLog(const ::Json::Value &record)
{
    if (!record.isObject() || !record.isMember("token")) return CutForLog(OJson::ToString(record));
    ::Json::Value shown = record;
    shown["token"] = "(hidden)";
    return CutForLog(OJson::ToString(shown));
}

bool IsTicketRecord(const ::Json::Value &record)
{
    // Comes first because looking up a name in a value that is neither object nor null is an error
    // in JsonCpp. A missing member reads as null and fails the type checks; an empty apps array
    // passes.
    if (!record.isObject()) return false;
    const ::Json::Value &token = record["token"];
    const ::Json::Value &apps = record["apps"];
    if (!token.isString() || !apps.isArray()) return false;
    if (!ZarnOrbisense::Transmitter::TokenFitsHeader(token.asString())) return false;
    for (const auto &app : apps)
        if (!app.isString()) return false;
    return true;
}

bool WaitReadable(int fd)
{
    // FD_SET on a number outside this range would write beyond the set.
    if (fd < 0 || fd >= FD_SETSIZE) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 500000};
    int r = select(fd + 1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
        // A signal is no failure: the caller's loop looks at the flags.
        if (errno != EINTR) ORB_ERR("Failed to do select(), err=%m\n");
        return false;
    }
    // The end of the pipe counts as readable too, which is how the following read gets to see it.
    return r > 0 && FD_ISSET(fd, &set);
}

bool WritePipeRecord(int fd, const ::Json::Value &value)
{
    const std::string text = OJson::ToString(value);
    // 2047 bytes of text still leave room for one NUL; 2048 would fill the block and the reader
    // would refuse it.
    if (text.size() >= kPipeRecordBytes) {
        ORB_ERR("The ticket is too large, ticket content: %s", RecordForLog(value).c_str());
        return false;
    }
    char buffer[kPipeRecordBytes] = {};
    std::memcpy(buffer, text.data(), text.size());
    const ssize_t n = Uninterrupted([&] { return write(fd, buffer, sizeof buffer); });
    if (n < 0) {
        ORB_ERR("Failed to write, err=%m");
        return false;
    }
    return WholeRecord(n);
}

bool ReadPipeRecord(int fd, ::Json::Value &value, bool *ended)
{
    char buffer[kPipeRecordBytes] = {};
    const ssize_t n = Uninterrupted([&] { return read(fd, buffer, sizeof buffer); });
    if (n < 0) {
        ORB_ERR("Failed to do read(), err=%m\n");
        return false;
    }
    // The flag is only ever set, never cleared, and the call still returns false through the size
    // check.
    if (n == 0 && ended) *ended = true;
    if (!WholeRecord(n)) return false;
    if (buffer[kPipeRecordBytes - 1] != '\0') {
        ORB_ERR("The data format is wrong");
        return false;
    }
    if (!OJson::FromString(std::string_view(buffer, strnlen(buffer, sizeof buffer)), value)) {
        // The record may carry a token: its text stays out of the log.
        ORB_ERR("Failed to parse pipe data: %s", "(content not shown)");
        return false;
    }
    return true;
}

bool SetNonBlocking(int fd)
{
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ORB_ERR("Failed to do fcntl(), err=%m");
        return false;
    }
    return true;
}

void CloseFd(zarn::UniqueFd &fd)
{
    // The number is free again whatever close answers (EINTR too): held
    // again, a later close could hit a file opened since.
    if (fd.close() != 0) ORB_ERR("Failed to do close(), err=%m");
}
