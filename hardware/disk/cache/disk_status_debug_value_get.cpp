/*
 * Looks up one override text for a disk in ZARN_DISK_STATUS_DEBUG, where the disk's section is
 * named by its serial number. The answer is 1 with buf filled, 0 when there is no override and -1
 * on an error; buf is written only for 1.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "disk/disk_files_internal.h"
#include "zarn/no_throw.h"

namespace {

int Body(const char *device, const char *key, char *buf)
{
    if (!device || !key || !buf) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!ZARNLIBCConfSupportDiskStatusDebug()) return 0;
    char firmware[32] = {}, serial[32] = {};
    if (SmartFirmAndSerialRead(device, firmware, sizeof firmware, serial, sizeof serial) != 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    if (!hash) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    zarn::UniqueFd fd = zarn::TrustedFileOpen(ZARN_DISK_STATUS_DEBUG);
    if (!fd) {
        // Overrides come only from root's own file: anything else planted
        // there counts as none.
        if (errno == ENOENT || errno == EPERM) return 0;
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    // The path is derived from the open descriptor, not from the file's name, so the section comes
    // from the file opened above.
    const std::string path = zarn::DescriptorPath(fd.get());
    const int pairs = ZARNLIBCFileGetSection(path.c_str(), serial, zarn::InOutParam(hash));
    if (pairs < 0) return -1;
    if (pairs == 0) return 0;
    const char *value = ZARNLIBCSzHashGetValue(hash.get(), key);
    if (!value) return 0;
    // No length is passed in: buf must hold DISK_STATUS_DEBUG_VALUE_SIZE bytes, and a longer value
    // is cut to fit.
    std::snprintf(buf, DISK_STATUS_DEBUG_VALUE_SIZE, "%s", value);
    return 1;
}

} // namespace

extern "C" int DiskStatusDebugValueGet(const char *device, const char *key, char *buf)
{
    return ZARN_NO_THROW(-1, [&] { return Body(device, key, buf); });
}
