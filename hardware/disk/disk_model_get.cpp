/*
 * Reads a disk's model from sysfs into buf, without the newline and surrounding blanks.
 */
#include <cstdio>
#include <cstring>

#include "disk_internal.h"

extern "C" int DiskModelGet(const char *disk, char *buf, int buflen)
{
    if (!disk || !buf || buflen <= 0) {
        ZARN_LOG("Bad parameters.");
        return -1;
    }
    // Only the part after the last slash is used, so "sda" and "/dev/sda" lead to the same file.
    const char *slash = std::strrchr(disk, '/');
    char path[512];
    std::snprintf(path, sizeof path, "/sys/block/%s/device/model", slash ? slash + 1 : disk);
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_LOG("Failed to open %s", path);
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(buflen));
    if (!ZARNLIBCProcFgets(buf, buflen, f.get())) {
        ZARN_LOG("Failed get disk model");
        return -1;
    }
    buf[std::strcspn(buf, "\n")] = '\0';
    // A model that is blank after trimming is logged but still returns 0, so a caller that needs a
    // name must check for an empty one.
    if (ZARNLIBCStrTrimSpace(buf, nullptr) <= 0) ZARN_LOG("Failed to trim model %s.", buf);
    return 0;
}
