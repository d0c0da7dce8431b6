// An HTTP server on 127.0.0.1 that answers each connection with the next
// canned reply and keeps what it was sent, for tests of HTTP clients.
#ifndef ZARN_TEST_CANNED_HTTP_SERVER_H
#define ZARN_TEST_CANNED_HTTP_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarn/owners.h"

namespace zarn::test {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;                           // empty when not kept
    std::uint64_t body_bytes = 0;
};

struct CannedReply {
    std::string body;
    bool drop = false; // close the connection without an answer
};

class CannedHttpServer {
public:
    // Connection i gets replies[i]; later ones get the last reply. With
    // keep_bodies false the bodies are counted, not kept.
    explicit CannedHttpServer(std::vector<CannedReply> replies, bool keep_bodies = true);
    ~CannedHttpServer();
    CannedHttpServer(const CannedHttpServer &) = delete;
    CannedHttpServer &operator=(const CannedHttpServer &) = delete;

    int port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Requests read whole so far, each kept before its answer goes out
    // (dropped connections not counted).
    std::vector<HttpRequest> Requests() const;
    int Connections() const;
    // Waits until n requests have been read whole.
    bool WaitRequests(std::size_t n, std::chrono::seconds timeout) const;
    // Called in the server's thread with each request's head (method,
    // target, headers), before its body is read: the client is then still
    // sending.
    void OnHead(std::function<void(const HttpRequest &)> hook);

private:
    void Serve();
    void Handle(int fd, const CannedReply &reply);

    std::vector<CannedReply> replies_;
    bool keep_bodies_;
    zarn::UniqueFd listen_fd_;
    zarn::UniqueFd stop_r_, stop_w_;
    int port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<HttpRequest> requests_;
    int connections_ = 0;
    std::function<void(const HttpRequest &)> on_head_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: connections are refused.
int RefusingPort();

} // namespace zarn::test

#endif
