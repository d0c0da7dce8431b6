// The client of the monitoring service's request channel.
#ifndef ZARNORBISENSE_FAST_SUPPORT_H
#define ZARNORBISENSE_FAST_SUPPORT_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ZarnOrbisense::FastSupport {

struct Ticket {
    std::string token;
    std::vector<std::string> apps;
};

struct RequestStatus {
    bool hasFail = false;
    int error = 0; // the channel's status code when hasFail
    std::string message;
};

struct ReceiveResult {
    std::optional<Ticket> ticket;
    RequestStatus status;
};

class FastSupportClient {
public:
    enum ClientStatus { kAccepted = 0, kNotAccepted = 1 };

    // url: the service's address, "host:port".
    explicit FastSupportClient(const std::string &url);
    ~FastSupportClient();
    FastSupportClient(const FastSupportClient &) = delete;
    FastSupportClient &operator=(const FastSupportClient &) = delete;

    // Waits for the next request. No ticket, with hasFail, when the channel
    // failed (it is opened again by the next call).
    ReceiveResult Receive();
    // Answers the last request received.
    RequestStatus Send(ClientStatus status);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ZarnOrbisense::FastSupport

#endif
