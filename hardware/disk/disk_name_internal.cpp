// The partition-number reader of the device-name and disk-path functions
// (disk_name_internal.h).
#include "disk_name_internal.h"

namespace zarn::disk {

PartitionNumber ReadPartitionNumber(const char *text, int *value)
{
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return PartitionNumber::None;
    if (errno == ERANGE || v < 0 || v > INT_MAX) return PartitionNumber::Bad;
    *value = static_cast<int>(v);
    return PartitionNumber::Read;
}

} // namespace zarn::disk
