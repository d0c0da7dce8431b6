/*
 * Builds the full description of one disk in a zeroed record: parsed position, name and path,
 * model, size and block size. NameAndPath has to run before the rest, because the later reads use
 * the name and path it stores. The caller owns the result and gets it only when 1 is returned;
 * temperature stays 0 here.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/disk_internal.h"

namespace {


// The device name and path of the whole disk.
bool NameAndPath(const char *disk, DiskInfo &info)
{
    // A partition is described as its whole disk: "sda1" gives name "sda" and path "/dev/sda", and
    // "/dev/sdb2" gives "sdb" and "/dev/sdb".
    char whole[128] = {};
    if (DiskPartitionNumRemove(disk, whole, sizeof whole) != 0) return false;
    const bool underDev = std::strncmp(whole, "/dev/", 5) == 0;
    const char *name = underDev ? whole + 5 : whole;
    const size_t len = std::strlen(name);
    if (!len || len >= sizeof info.szDevName) return false;
    std::memcpy(info.szDevName, name, len + 1);
    return std::snprintf(info.szDevPath, sizeof info.szDevPath, "%s%s", underDev ? "" : "/dev/", whole) <
           static_cast<int>(sizeof info.szDevPath);
}

bool ReadSize(DiskInfo &info)
{
    const char *slash = std::strrchr(info.szDevPath, '/');
    char path[512];
    std::snprintf(path, sizeof path, "/sys/block/%s/size", slash ? slash + 1 : info.szDevPath);
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_LOG("Failed to open %s", path);
        return false;
    }
    unsigned long long sectors = 0;
    if (std::fscanf(f.get(), "%llu", &sectors) != 1) {
        ZARN_LOG("Failed to get size\n");
        return false;
    }
    // The kernel counts this file in 512-byte units whatever the disk's block size: 2048 becomes
    // 1048576 bytes.
    info.size = sectors * 512ull;
    return true;
}

bool ReadLogicalBlockSize(DiskInfo &info)
{
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s/%s", "/sys/block", info.szDevName, "queue/logical_block_size");
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_LOG("Fail to fopen [%s]. errno=%m", path);
        ZARN_LOG("Fail to get disk logical block size");
        return false;
    }
    char line[128];
    if (!ZARNLIBCProcFgets(line, sizeof line, f.get())) {
        ZARN_LOG("Fail to get disk logical block size");
        ZARN_LOG("Fail to get disk logical block size");
        return false;
    }
    // strtol stops at the newline, so "4096\n" gives 4096; text without a number gives 0.
    info.logicalBlockSize = static_cast<int>(std::strtol(line, nullptr, 10));
    return true;
}

} // namespace

extern "C" int DiskInfoGet(const char *disk, DiskInfo **out)
{
    if (!disk || !out) {
        ZARN_LOG("bad paramters");
        return -1;
    }
    zarn::UniqueDiskInfo info(static_cast<DiskInfo *>(std::calloc(1, sizeof(DiskInfo))));
    if (!info) {
        ZARN_LOG("Failed to calloc for %s, errno=%m", disk);
        return -1;
    }
    if (DiskPathParse(disk, &info->path) != 0 || !NameAndPath(disk, *info)) {
        ZARN_LOG("Failed to parse disk path %s", disk);
        return -1;
    }
    // A disk without a model is still described.
    DiskModelGet(info->szDevPath, info->szModel, sizeof info->szModel);
    if (!ReadSize(*info)) return -1;
    // While a secure erase runs the block size is not read and stays 0; otherwise failing to read
    // it fails the call.
    if (DiskIsSecureErasing(info->szDevPath)) {
        info->secureErasing = 1;
    } else if (!ReadLogicalBlockSize(*info)) {
        return -1;
    }
    *out = info.release();
    return 1;
}
