// Helpers of the device-name, port and disk-path functions.
#ifndef ZARN_HW_DISK_NAME_INTERNAL_H
#define ZARN_HW_DISK_NAME_INTERNAL_H

#include <cstring>

#include "disk/disk_internal.h"

// The argument checks that log the condition's own text.
#define ZARN_DISK_ARG_CHECK(cond, ret)                                                                                 \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            ZARN_LOG("Invaild Argument (%s)=[%d]\n", #cond, 0);                                                       \
            ZARN_ERR(ZARN_E_BAD_PARAM);                                                                                \
            return ret;                                                                                                \
        }                                                                                                              \
    } while (0)

namespace zarn::disk {

// Past a leading "/dev/".
inline const char *SkipDev(const char *name)
{
    return std::strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
}

inline bool Contains(const char *text, const char *word) { return std::strstr(text, word) != nullptr; }

// The last path component ("sda" of "/dev/sda").
inline const char *LastComponent(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace zarn::disk

#endif
