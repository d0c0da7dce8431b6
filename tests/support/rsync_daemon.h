// A real rsync daemon in the foreground, for the length of a scope: the
// other side of a copy the code under test makes with rsync.
#ifndef ZARN_TEST_RSYNC_DAEMON_H
#define ZARN_TEST_RSYNC_DAEMON_H

#include <sys/types.h>

#include <string>

namespace zarn::test {

class RsyncDaemon {
public:
    // Starts "/usr/bin/rsync --daemon" with config, which has it listen on
    // 127.0.0.1:port.
    RsyncDaemon(const std::string &config, int port);
    // Ends it and waits for it.
    ~RsyncDaemon();
    RsyncDaemon(const RsyncDaemon &) = delete;
    RsyncDaemon &operator=(const RsyncDaemon &) = delete;

    // Waits until it accepts connections; false when it never does.
    bool Ready() const;

private:
    pid_t pid_ = -1;
    int port_;
};

} // namespace zarn::test

#endif
