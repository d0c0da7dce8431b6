/*
 * Decides whether PriorityRaise acts: the calling process must be a storage web-API handler on a
 * running cluster. It compares the start of the process's own command line with two handler
 * prefixes. A failed read is logged and answered as no.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ha_internal.h"

namespace {

constexpr const char kStorageHandler[] = "zarnscgi_ZARN.Storage.CGI.";
constexpr const char kCoreStorageHandler[] = "zarnscgi_ZARN.Core.Storage.";

} // namespace

int HACheckIfChangePriority()
{
    if (HAIsRunning() == 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(::getpid()));
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        HA_ERR_LOG("Failed to open %s", path);
        return 0;
    }
    // The arguments are separated by zero bytes: the line is the program name.
    char cmdline[1024] = {};
    if (!std::fgets(cmdline, sizeof cmdline, f.get())) {
        HA_ERR_LOG("Failed to get cmdline");
        return 0;
    }
    f.reset();
    // The sizes leave out the terminator, so whatever follows the prefix in the program name still
    // matches.
    if (std::strncmp(cmdline, kStorageHandler, sizeof kStorageHandler - 1) == 0 ||
        std::strncmp(cmdline, kCoreStorageHandler, sizeof kCoreStorageHandler - 1) == 0)
        return 1;
    return 0;
}
