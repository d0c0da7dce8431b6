#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/private_mounts.h"
#include "support/tempdir.h"
#include "zarn/owners.h"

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

[[noreturn]] void RunBody(int fd, const std::function<bool()> &enter, const std::function<void()> &body)
{
    {
        ::testing::TestPartResultArray results;
        // Every thread the body starts; and this one, which the caller may
        // have given a reporter of its own (EXPECT_FATAL_FAILURE does).
        Forwarder all(Forwarder::INTERCEPT_ALL_THREADS, fd, &results);
        Forwarder main_thread(Forwarder::INTERCEPT_ONLY_CURRENT_THREAD, fd, &results);
        try {
            if (enter()) body();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the body threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the body threw";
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

void FailAt(const std::source_location &where, const std::string &why)
{
    GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()), why.c_str(),
                      ::testing::TestPartResult::kFatalFailure);
}

// Reads what fd has now into sink; false at its end or when nothing is there.
bool ReadSome(int fd, std::string *sink)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            sink->append(buf, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

} // namespace

int WaitStatusToResult(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

Waited WaitForChild(pid_t child, std::chrono::seconds timeout, int fd, std::string *sink)
{
    Waited w;
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    zarn::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reading = fd >= 0 && sink;
    for (bool ended = !pidfd; !ended;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            w.timed_out = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd p[2] = {{pidfd.get(), POLLIN, 0}, {reading ? fd : -1, POLLIN, 0}};
        const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 60 * 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (p[1].revents) reading = ReadSome(fd, sink);
        ended = p[0].revents != 0;
    }
    int st = 0;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    w.status = w.timed_out ? -1 : WaitStatusToResult(st);
    if (fd >= 0 && sink) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (ReadSome(fd, sink)) {
        }
    }
    return w;
}

int InChild(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string ChildOutput(const std::function<void(int fd)> &body)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    zarn::UniqueFd from_child(p[0]), to_parent(p[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        from_child.reset();
        body(to_parent.get());
        ::_exit(0);
    }
    to_parent.reset();
    std::string out;
    while (ReadSome(from_child.get(), &out)) {
    }
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return out;
}

void InReportingChild(const std::function<bool()> &enter, const std::function<void()> &body,
                      std::chrono::seconds timeout, std::source_location where)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return FailAt(where, "pipe2 failed");
    zarn::UniqueFd from_child(p[0]), to_parent(p[1]);
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        from_child.reset();
        RunBody(to_parent.get(), enter, body);
    }
    to_parent.reset();
    if (child < 0) return FailAt(where, "fork failed");
    std::string wire;
    const Waited w = WaitForChild(child, timeout, from_child.get(), &wire);
    const bool ended = Replay(wire);
    if (w.timed_out) {
        FailAt(where, "the body did not end within " + std::to_string(timeout.count()) + " s");
    } else if (w.status > 128) {
        FailAt(where, "the body was killed by signal " + std::to_string(w.status - 128) + " (" +
                          ::strsignal(w.status - 128) + ")");
    } else if (w.status != 0 || !ended) {
        FailAt(where, "the body ended with status " + std::to_string(w.status) + (ended ? "" : " before its end"));
    }
}

int OnFullTmpfs(const std::string &dir, const std::string &file, const std::string &content,
                const std::function<int()> &fn)
{
    return InChild([&] {
        if (!EnterPrivateMounts({.tmp = false, .run = false, .keep = {}}) ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            return kNoMount;
        WriteFile(file, content);
        zarn::UniqueFd fd(open((dir + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        char block[4096] = {};
        while (write(fd.get(), block, sizeof block) > 0) {
        }
        fd.reset();
        return fn();
    });
}

std::size_t DirEntries(const std::string &dir)
{
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

int RunHere(std::initializer_list<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WaitStatusToResult(status);
}

} // namespace zarn::test
