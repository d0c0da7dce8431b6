#include "system/in_appliance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "system/appliance_enter.h"

namespace zarn::test {

namespace {

// One result as it crosses the pipe: type, line, then the file and the
// message, each with its length first.
struct Wire {
    std::int32_t type;
    std::int32_t line;
    std::uint32_t file_size;
    std::uint32_t message_size;
};

// What the child says after the body returned: without it, the body did not
// come to its end.
constexpr std::int32_t kBodyEnded = -1;

void WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(125); // the caller is gone
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void Send(int fd, std::int32_t type, std::int32_t line, std::string_view file, std::string_view message)
{
    const Wire w{type, line, static_cast<std::uint32_t>(file.size()), static_cast<std::uint32_t>(message.size())};
    std::string record(reinterpret_cast<const char *>(&w), sizeof w);
    record.append(file);
    record.append(message);
    WriteAll(fd, record.data(), record.size());
}

std::mutex g_send_mu; // the body's threads report at once

// Records the results of the body, as the fake reporter does, and sends
// each one to the caller as it comes: a body that crashes later has still
// reported what it found before.
class Forwarder : public ::testing::ScopedFakeTestPartResultReporter {
public:
    Forwarder(InterceptMode mode, int fd, ::testing::TestPartResultArray *results)
        : ScopedFakeTestPartResultReporter(mode, results), fd_(fd)
    {
    }

    void ReportTestPartResult(const ::testing::TestPartResult &result) override
    {
        std::lock_guard<std::mutex> g(g_send_mu);
        ScopedFakeTestPartResultReporter::ReportTestPartResult(result);
        const char *file = result.file_name();
        Send(fd_, static_cast<std::int32_t>(result.type()), result.line_number(), file ? file : "",
             result.message());
    }

private:
    int fd_;
};

[[noreturn]] void RunBody(int fd, const std::function<void()> &body)
{
    if (::chdir("/") != 0) ::_exit(126);
    for (auto &[name, value] : detail::kApplianceEnv) ::setenv(name, value, 1);
    {
        ::testing::TestPartResultArray results;
        // Every thread the body starts; and this one, which the caller may
        // have given a reporter of its own (EXPECT_FATAL_FAILURE does).
        Forwarder all(Forwarder::INTERCEPT_ALL_THREADS, fd, &results);
        Forwarder main_thread(Forwarder::INTERCEPT_ONLY_CURRENT_THREAD, fd, &results);
        try {
            body();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the body in the appliance threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the body in the appliance threw";
        }
    }
    Send(fd, kBodyEnded, 0, "", "");
    std::fflush(nullptr);
    // No exit handlers and no leak check of the heap copied from the test.
    ::_exit(0);
}

// Reports the results the child sent, in their order, where the body made
// them. False when the body did not come to its end.
bool Replay(std::string_view wire)
{
    bool ended = false;
    while (wire.size() >= sizeof(Wire)) {
        Wire w;
        std::memcpy(&w, wire.data(), sizeof w);
        if (wire.size() < sizeof w + w.file_size + w.message_size) break;
        const std::string file(wire.substr(sizeof w, w.file_size));
        const std::string message(wire.substr(sizeof w + w.file_size, w.message_size));
        wire.remove_prefix(sizeof w + w.file_size + w.message_size);
        if (w.type == kBodyEnded) {
            ended = true;
            continue;
        }
        GTEST_MESSAGE_AT_(file.empty() ? nullptr : file.c_str(), w.line, message.c_str(),
                          static_cast<::testing::TestPartResult::Type>(w.type));
    }
    return ended;
}

} // namespace

void InAppliance(const Appliance &app, const std::function<void()> &body, std::chrono::seconds timeout,
                 std::source_location where)
{
    const detail::Entry entry = detail::OpenEntry(app.init_pid());
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()), "InAppliance: pipe2 failed",
                          ::testing::TestPartResult::kFatalFailure);
        return;
    }
    zarn::UniqueFd from_child(p[0]), to_parent(p[1]);
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        from_child.reset();
        detail::EnterAppliance(entry, parent);
        RunBody(to_parent.get(), body);
    }
    to_parent.reset();
    if (child < 0) {
        GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()), "InAppliance: fork failed",
                          ::testing::TestPartResult::kFatalFailure);
        return;
    }
    std::string wire;
    const detail::Waited w = detail::WaitForChild(child, timeout, from_child.get(), &wire);
    const bool ended = Replay(wire);
    std::string why;
    if (w.timed_out) {
        why = "the body in the appliance did not end within " + std::to_string(timeout.count()) + " s";
    } else if (w.status > 128) {
        why = "the body in the appliance was killed by signal " + std::to_string(w.status - 128) + " (" +
              ::strsignal(w.status - 128) + ")";
    } else if (w.status != 0 || !ended) {
        why = "the body in the appliance ended with status " + std::to_string(w.status) +
              (ended ? "" : " before its end");
    }
    if (!why.empty())
        GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()), why.c_str(),
                          ::testing::TestPartResult::kFatalFailure);
}

} // namespace zarn::test
