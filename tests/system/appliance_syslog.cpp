// The appliance's /dev/log: a datagram socket whose lines the fixture keeps.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/appliance_internal.h"

namespace zarn::test {

// Binds the socket in the host directory that init later mounts as the appliance's /dev, then
// starts the thread that empties it. If it throws part way, StopSyslog copes with whatever was set
// up.
void Appliance::Impl::StartSyslog()
{
    log_fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!log_fd) detail::Fail("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = work + "/dev/log";
    // The path must fit together with its terminating zero, hence >= and the + 1 in the copy
    // below.
    if (path.size() >= sizeof(addr.sun_path)) detail::Fail("syslog path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(log_fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) detail::Fail("bind /dev/log");
    ::chmod(path.c_str(), 0666);
    detail::Pipe stop;
    log_stop_r = std::move(stop.r);
    log_stop_w = std::move(stop.w);
    int big = 4 << 20;
    ::setsockopt(log_fd.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    // The thread uses this object's descriptors and lines, so StopSyslog joins it before it closes
    // any of them.
    log_thread = std::thread([this] {
        for (;;) {
            pollfd p[2] = {{log_fd.get(), POLLIN, 0}, {log_stop_r.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            DrainSyslog();
        }
    });
}

// Takes every queued line. A line sent before a program ended is queued by
// then, so draining after a run sees all of that run's lines.
void Appliance::Impl::DrainSyslog() const
{
    // Held from the recv to the push_back: a caller that finds the queue empty can then be sure
    // that the thread has already stored the lines it took.
    std::lock_guard<std::mutex> g(log_mu);
    char buf[8192];
    for (;;) {
        // One datagram is one line, cut at 8192 bytes. MSG_DONTWAIT turns an empty queue into an
        // error, which ends the loop.
        ssize_t n = ::recv(log_fd.get(), buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) return;
        std::string line(buf, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
        log_lines.push_back(std::move(line));
    }
}

void Appliance::Impl::StopSyslog()
{
    // Not set when the start failed early or the catcher is stopped already, so a second call does
    // nothing.
    if (log_stop_w) {
        char c = 0;
        (void)!::write(log_stop_w.get(), &c, 1);
    }
    if (log_thread.joinable()) log_thread.join();
    log_fd.reset();
    log_stop_r.reset();
    log_stop_w.reset();
}

std::vector<std::string> Appliance::Syslog() const
{
    std::vector<std::string> raw;
    impl_->DrainSyslog();
    {
        // Copied under the lock and taken apart outside it, so the thread is not held up.
        std::lock_guard<std::mutex> g(impl_->log_mu);
        raw = impl_->log_lines;
    }
    // "<PRI>Mmm dd hh:mm:ss tag[pid]: message": keep the message.
    std::vector<std::string> out;
    for (auto &line : raw) {
        std::string_view v(line);
        if (!v.empty() && v[0] == '<') {
            auto gt = v.find('>');
            if (gt != std::string_view::npos) v.remove_prefix(gt + 1);
        }
        // "<13>Jan  5 12:34:56 tag[7]: a: b" has lost "<13>" by now. The date and its blank take
        // 16 characters, with blanks at 3 and 6 and a colon at 9. The first ": " then ends the
        // tag, which leaves "a: b".
        if (v.size() > 16 && v[3] == ' ' && v[6] == ' ' && v[9] == ':') v.remove_prefix(16);
        auto colon = v.find(": ");
        if (colon != std::string_view::npos) v.remove_prefix(colon + 2);
        out.emplace_back(v);
    }
    return out;
}

// Looks at the messages only, without date and tag. Syslog() does not use the lines up, so one
// from an earlier step of the same test matches as well.
bool Appliance::SyslogHas(std::string_view fragment) const
{
    for (auto &l : Syslog())
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace zarn::test
