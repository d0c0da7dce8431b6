/*
 * Serves canned HTTP replies on a loopback port from one background thread and keeps the requests
 * for a test to look at. The constructor opens the listener and a stop pipe, then starts Serve,
 * which takes one connection at a time, picks its reply by connection number and gives both to
 * Handle. Handle reads the request, stores it and then answers. One mutex guards the connection
 * count, the stored requests and the head hook, and a condition variable wakes a test that waits.
 * The destructor writes to the pipe and joins the thread.
 */
#include "support/canned_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zarn::test {

namespace {

// Binds to port 0, so the kernel picks a free port, and reads the choice back with getsockname.
// Without listening the port is only held.
zarn::UniqueFd Listener(int &port, bool listening)
{
    zarn::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    if (listening && listen(fd.get(), 16) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

bool SendAll(int fd, const std::string &s)
{
    std::size_t off = 0;
    while (off < s.size()) {
        // MSG_NOSIGNAL turns a client that has gone into an error return; SIGPIPE would end the
        // whole test process. A partial send goes on from off.
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += n;
    }
    return true;
}

std::string Lower(std::string s)
{
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

int RefusingPort()
{
    int port = 0;
    // Bound but not listening: the kernel refuses every connection to it
    // while this process keeps the port (it leaks the descriptor on purpose).
    static std::vector<zarn::UniqueFd> keep;
    keep.push_back(Listener(port, false));
    return port;
}

CannedHttpServer::CannedHttpServer(std::vector<CannedReply> replies, bool keep_bodies)
    : replies_(std::move(replies)), keep_bodies_(keep_bodies)
{
    // The list must never be empty, because Serve indexes it with size() - 1.
    if (replies_.empty()) replies_.push_back({R"({"success":true})"});
    listen_fd_ = Listener(port_, true);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    stop_r_.reset(p[0]);
    stop_w_.reset(p[1]);
    // Started last, since Serve uses the listener and the pipe at once.
    thread_ = std::thread([this] { Serve(); });
}

CannedHttpServer::~CannedHttpServer()
{
    // The byte wakes the poll in Serve. A request being handled is finished first, so the join
    // waits for its client to send the rest or close.
    [[maybe_unused]] ssize_t n = write(stop_w_.get(), "x", 1);
    thread_.join();
}

void CannedHttpServer::Serve()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_r_.get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // The stop pipe is looked at before the listener, so no waiting connection is accepted
        // after a stop.
        if (p[1].revents) return;
        zarn::UniqueFd c(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        CannedReply reply;
        {
            std::lock_guard lk(mu_);
            // The last reply repeats: with two replies, connections 0, 1, 2 and 3 get replies 0,
            // 1, 1 and 1.
            reply = replies_[std::min<std::size_t>(connections_, replies_.size() - 1)];
            ++connections_;
        }
        // A dropped connection is closed unread when c goes out of scope. It counts in
        // Connections() but never shows in Requests().
        if (!reply.drop) Handle(c.get(), reply);
        cv_.notify_all();
    }
}

void CannedHttpServer::Handle(int fd, const CannedReply &reply)
{
    HttpRequest req;
    std::string head;
    char buf[1 << 16];
    std::size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, n);
    }
    // The last read may have brought the start of the body along, so it is saved before the head
    // is cut.
    std::string rest = head.substr(end + 4);
    head.resize(end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    req.target = first.substr(first.find(' ') + 1);
    req.target = req.target.substr(0, req.target.find(' '));
    // pos stands on the line break before a header, so the text starts at pos + 2.
    for (std::size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
        std::size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Names are stored in lower case for the lookups below; a repeated header keeps its
            // last value.
            req.headers[Lower(line.substr(0, colon))] = value;
        }
        pos = next;
    }
    std::function<void(const HttpRequest &)> on_head;
    {
        std::lock_guard lk(mu_);
        on_head = on_head_;
    }
    // Called on a copy and without the lock, so the hook may itself use the server's locking
    // methods. It runs before the rest of the body is read.
    if (on_head) on_head(req);
    std::uint64_t length = req.headers.count("content-length") ? std::stoull(req.headers["content-length"]) : 0;
    if (Lower(req.headers["expect"]) == "100-continue" && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    auto take = [&](const char *data, std::size_t n) {
        req.body_bytes += n;
        if (keep_bodies_) req.body.append(data, n);
    };
    take(rest.data(), rest.size());
    while (req.body_bytes < length) {
        // Never asks for more than the body still lacks, so the loop ends exactly at the announced
        // length.
        ssize_t n = recv(fd, buf, std::min<std::uint64_t>(sizeof buf, length - req.body_bytes), 0);
        if (n <= 0) return;
        take(buf, n);
    }
    {
        // Kept before it is answered: a client that has its answer may look
        // at once.
        std::lock_guard lk(mu_);
        requests_.push_back(std::move(req));
    }
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body);
}

std::vector<HttpRequest> CannedHttpServer::Requests() const
{
    std::lock_guard lk(mu_);
    return requests_;
}

int CannedHttpServer::Connections() const
{
    std::lock_guard lk(mu_);
    return connections_;
}

// Counts stored requests, not connections, and returns false when the time runs out first.
bool CannedHttpServer::WaitRequests(std::size_t n, std::chrono::seconds timeout) const
{
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

void CannedHttpServer::OnHead(std::function<void(const HttpRequest &)> hook)
{
    std::lock_guard lk(mu_);
    on_head_ = std::move(hook);
}

} // namespace zarn::test
