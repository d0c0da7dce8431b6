// The monitoring service's request channel, played by the test: a gRPC
// server on 127.0.0.1 that streams the tickets the test queues and keeps
// the answers it gets.
#ifndef ZARN_TEST_FAKE_MONITORING_SERVICE_H
#define ZARN_TEST_FAKE_MONITORING_SERVICE_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

class FakeMonitoringService {
public:
    FakeMonitoringService();
    ~FakeMonitoringService();
    FakeMonitoringService(const FakeMonitoringService &) = delete;
    FakeMonitoringService &operator=(const FakeMonitoringService &) = delete;

    std::string Address() const; // "127.0.0.1:<port>"
    // Queues a ticket; it goes out once the previous one was answered.
    void Queue(const std::string &token, const std::vector<std::string> &apps);
    // Waits until n answers have come; the answers so far.
    std::vector<int> WaitAnswers(std::size_t n, std::chrono::seconds timeout);
    // Waits until a client holds the ticket stream open.
    bool WaitConnected(std::chrono::seconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zarn::test

#endif
