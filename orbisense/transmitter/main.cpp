// zarnorb_debug_dat_transmitter: answers the monitoring service's tickets
// with the appliance's debug data. No arguments are read.
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "debug_dat_transmitter.h"
#include "orbisense/log_format.h"
#include "zarn/owners.h"
#include "zarn/proc.h"

int main()
{
    DebugDatTransmitterDaemon daemon_object;
    if (daemon(0, 0) != 0) {
        ORB_ERR("Failed to daemonize, errno=%d", errno);
        return 1;
    }
    // Held, with its lock, for as long as the daemon runs.
    zarn::UniqueFd pid_file(ZARNLIBCProcPidFileCreate(kTransmitterPidFile));
    if (!pid_file) {
        ORB_ERR("Failed to write pid file=%s", kTransmitterPidFile);
        return 1;
    }
    daemon_object.mainProcess.pidFile = std::move(pid_file);
    return daemon_object.Run();
}
