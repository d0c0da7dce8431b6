// The driver of the SCSI host that holds a disk (disk_host_driver_internal.h).
#include <syslog.h>

#include "disk_host_driver_internal.h"

// Logged under the calling function's source name.
#define HOST_DRIVER_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, src, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace zarn::disk {

int HostDriverIs(const char *disk, const char *driver, const char *src)
{
    if (!disk) {
        HOST_DRIVER_LOG("Bad parameter");
        return -1;
    }
    const char *slash = std::strrchr(disk, '/');
    const char *name = slash ? slash + 1 : disk;
    char pattern[512];
    std::snprintf(pattern, sizeof pattern, "/sys/block/%s/device/../../scsi_host/host*/proc_name", name);
    glob_t g{};
    const int rc = glob(pattern, 0, nullptr, &g);
    zarn::Cleanup freeGlob = [&] { globfree(&g); };
    if (rc != 0) {
        HOST_DRIVER_LOG("Can't get sata chip name from pattern %s", pattern);
        return -1;
    }
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        zarn::UniqueFile f(std::fopen(g.gl_pathv[i], "re"));
        if (!f) {
            HOST_DRIVER_LOG("can't open %s", g.gl_pathv[i]);
            continue;
        }
        char line[16] = {};
        if (!ZARNLIBCProcFgets(line, sizeof line, f.get())) continue;
        size_t n = std::strlen(line);
        if (n > 8) n = 8;
        if (n > 0 && std::strncmp(line, driver, n) == 0) return 1;
    }
    return 0;
}

} // namespace zarn::disk
