/*
 * Tells whether a secure erase is under way: a file maps devices to process ids, and the answer is
 * 1 only while the recorded process is alive. A file that cannot be opened, a missing key and an
 * unusable number all answer 0.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "disk/disk_files_internal.h"
#include "zarn/no_throw.h"

namespace {

int Body(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    zarn::UniqueFd fd = zarn::TrustedFileOpen(ZARN_DISK_ERASING_PIDS);
    if (!fd) return 0;
    // The key lookup wants a path, so it gets one made from the descriptor; fd has to stay open
    // until the lookup is done.
    const std::string path = zarn::DescriptorPath(fd.get());
    char value[1024] = {};
    if (ZARNLIBCFileGetKeyValue(path.c_str(), device, value, sizeof value, 0) <= 0) return 0;
    char *end = nullptr;
    // strtol reports overflow only through errno, which it never clears itself.
    errno = 0;
    const long pid = std::strtol(value, &end, 10);
    // Only a real process id: 0 and negative ones would name groups.
    if (errno || end == value || pid <= 0 || pid > INT_MAX) return 0;
    return ZARNLIBCProcPidAlive(static_cast<pid_t>(pid)) ? 1 : 0;
}

} // namespace

extern "C" int DiskIsSecureErasing(const char *device)
{
    return ZARN_NO_THROW(0, [&] { return Body(device); });
}
