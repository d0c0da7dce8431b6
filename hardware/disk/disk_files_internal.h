// Private helpers of the disk layer for the files it reads beside sysfs: the
// storage service's attribute cache and the small files in /tmp.
#ifndef ZARN_HW_DISK_FILES_INTERNAL_H
#define ZARN_HW_DISK_FILES_INTERNAL_H

#include <cstdio>
#include <cstring>
#include <string_view>

#include "disk_internal.h"

extern "C" {

// What DiskScsiProtocolGet answers.
enum {
    DISK_PROTOCOL_ATA = 0,
    DISK_PROTOCOL_SAT = 1,
    DISK_PROTOCOL_SCSI = 2,
};

// The hardware-event daemon, which keeps the enumeration cache.
#define DISK_EVENT_DAEMON "qelmd"

// DiskEnumDetailListRead's answers besides the number of records.
enum {
    DISK_ENUM_CACHE_READ_ERROR = -1,
    DISK_ENUM_CACHE_CORRUPT = -2, // a cut record or a text without its end
    DISK_ENUM_CACHE_ABSENT = -3,  // no cache, or one that is not to be trusted
};

// The cache records of stream whose container bit is in mask, as a new list.
int DiskEnumDetailListRead(FILE *stream, int mask, DiskInfoList **out);
// The status-debug "smart_info" items as a new list: 0 or -1.
int DiskSmartInfoParse(const char *value, DiskSmartInfo **list);

} // extern "C"

namespace zarn::disk {

// A name that may stand as one component of a path under a fixed directory.
inline bool IsPlainName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// The disk name of a device path ("/dev/sda" -> "sda"), up to the first
// blank; empty when the path is not under "/dev/".
void NameFromDevicePath(const char *device, char *name, size_t len);

// The first line of a disk's device attribute in sysfs ("model", "vendor"),
// without its newline; the file's path goes to path.
enum class LineRead { kOk, kNoFile, kNoLine };
LineRead DeviceAttrLine(const char *disk, const char *attr, char *buf, int len, char *path, size_t pathlen);

// Appends the record; when no node could be had the record is freed, not
// lost. true when it is in the list.
bool Push(DiskInfoList **list, DiskInfo *info);

} // namespace zarn::disk

#endif
