/*
 * Reads one attribute file of a disk from the attribute cache into the caller's buffer, as stored.
 * The result is 0 with the text, 1 when stat cannot find the file, and -1 for bad input or a
 * failed open or read.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/disk_files_internal.h"

namespace {
// Indexed by the caller's attribute number, so the order is part of the interface: 0 is model, 3
// is type.
constexpr const char *kAttributes[] = {"model", "serial", "is_bundle_ssd", "type"};
} // namespace

extern "C" int DiskAttrStrFromCacheGet(const char *device, int attribute, char *buf, int buflen)
{
    if (!device || !buf || buflen <= 0) {
        ZARN_LOG("Invalid input argument");
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(buflen));
    char name[64] = {};
    // The name becomes a directory in the path below, so it has to pass IsPlainName first.
    if (std::sscanf(device, "/dev/%63s", name) != 1 || !zarn::disk::IsPlainName(name)) {
        ZARN_LOG("Failed ot parse device name from %s", device);
        return -1;
    }
    if (attribute < 0 || attribute >= static_cast<int>(sizeof kAttributes / sizeof kAttributes[0])) {
        ZARN_LOG("Unknown cache file type: %d", attribute);
        return -1;
    }
    const char *attr = kAttributes[attribute];
    char path[4095];
    std::snprintf(path, sizeof path, "%s/%s/%s", ZARN_DISK_ATTR_CACHE_DIR, name, attr);
    struct stat st;
    if (stat(path, &st) != 0) return 1;
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_LOG("Failed to open %s: %s", attr, std::strerror(errno));
        return -1;
    }
    // One byte is kept for the terminator; longer content is cut without an error.
    std::fread(buf, 1, static_cast<size_t>(buflen) - 1, f.get());
    if (std::ferror(f.get())) {
        ZARN_LOG("fread failed on %s", attr);
        return -1;
    }
    buf[buflen - 1] = '\0';
    return 0;
}
