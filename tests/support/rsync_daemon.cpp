/*
 * Runs rsync as a forked child that the object owns, and judges readiness by connecting to its
 * port.
 */
#include "support/rsync_daemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/private_network.h"
#include "support/wait.h"

namespace zarn::test {

RsyncDaemon::RsyncDaemon(const std::string &config, int port) : port_(port)
{
    const std::string option = "--config=" + config;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl("/usr/bin/rsync", "rsync", "--daemon", "--no-detach", option.c_str(), nullptr);
        ::_exit(127);
    }
}

RsyncDaemon::~RsyncDaemon()
{
    // After a failed fork pid_ is -1, and kill with -1 would signal every process the caller may
    // signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool RsyncDaemon::Ready() const { return pid_ > 0 && WaitUntil([this] { return ListeningOnLoopback(port_); }); }

} // namespace zarn::test
