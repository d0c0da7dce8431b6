/*
 * Sets up a raw record from a host directory name: number, path, handle and then the loaded
 * details. On failure the record may be partly filled, and it stays the caller's to free.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebox/ebox_internal.h"

extern "C" int EboxHostInit(const char *name, EboxHost *host)
{
    if (!name || !host) return 0;
    const char *at = std::strstr(name, "host");
    if (!at) return 0;
    // "host12" gives 12.
    host->host = static_cast<unsigned int>(std::strtoul(at + 4, nullptr, 10));
    host->unit_no = 1;
    std::snprintf(host->host_path, sizeof host->host_path, "%s%s/", ZARN_EBOX_SCSI_HOST_DIR, name);
    if (!EboxHandleGet(host->host_path, &host->handle, host->host)) return 0;
    return EboxHostInfoLoad(host);
}
