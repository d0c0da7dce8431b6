// The shared helpers of the disk layer's own files (disk_files_internal.h).
#include "disk_files_internal.h"

namespace zarn::disk {

void NameFromDevicePath(const char *device, char *name, size_t len)
{
    if (len == 0) return;
    name[0] = '\0';
    if (!device || std::strncmp(device, "/dev/", 5) != 0) return;
    const char *p = device + 5;
    const size_t n = std::strcspn(p, " \t\n\r\v\f");
    // A name that does not fit is left empty, not cut, since a cut name could mean another disk:
    // "sda" needs a len of at least 4.
    if (n >= len) return;
    std::memcpy(name, p, n);
    name[n] = '\0';
}

// path is filled before the open, so a caller can name the file whatever the outcome. With kNoFile
// buf is left as it was; with kNoLine it has been cleared.
LineRead DeviceAttrLine(const char *disk, const char *attr, char *buf, int len, char *path, size_t pathlen)
{
    const char *slash = std::strrchr(disk, '/');
    std::snprintf(path, pathlen, "/sys/block/%s/device/%s", slash ? slash + 1 : disk, attr);
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) return LineRead::kNoFile;
    std::memset(buf, 0, static_cast<size_t>(len));
    if (!ZARNLIBCProcFgets(buf, len, f.get())) return LineRead::kNoLine;
    buf[std::strcspn(buf, "\n")] = '\0';
    return LineRead::kOk;
}

bool Push(DiskInfoList **list, DiskInfo *info)
{
    // Success is judged by the list itself: the push worked only if the last node now holds info.
    // After false the caller must not use info again.
    DiskListPush(list, info);
    DiskInfoList *last = *list;
    while (last && last->next) last = last->next;
    if (last && last->pDisk == info) return true;
    DiskInfoFree(info);
    return false;
}

} // namespace zarn::disk
