// The decimal readers of the status-debug overrides.
#ifndef ZARN_HW_DISK_STATUS_DEBUG_INT_H
#define ZARN_HW_DISK_STATUS_DEBUG_INT_H

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "disk/disk_internal.h"

namespace zarn::disk {

// 1 with the key's decimal value, 0 when absent or not a number, -1.
inline int StatusDebugIntGet(const char *device, const char *key, int *value)
{
    if (!device || !value) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char text[DISK_STATUS_DEBUG_VALUE_SIZE] = {};
    const int found = DiskStatusDebugValueGet(device, key, text);
    if (found != 1) return found;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno == EINVAL || errno == ERANGE || end == text || v < INT_MIN || v > INT_MAX) return 0;
    *value = static_cast<int>(v);
    return 1;
}

} // namespace zarn::disk

#endif
