// Helpers of the device-name, port and disk-path functions.
#ifndef ZARN_HW_DISK_NAME_INTERNAL_H
#define ZARN_HW_DISK_NAME_INTERNAL_H

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// A partition number as "%d" reads it at text; a negative one or one too
// large for an int is no partition number of ours.
enum class PartitionNumber { None, Read, Bad };
PartitionNumber ReadPartitionNumber(const char *text, int *value);

// The last path component ("sda" of "/dev/sda").
inline const char *LastComponent(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends the names of one expansion-unit host's device list
// ("/dev/sdf,/dev/sdg") to buf, each followed by a blank, skipping nodes that
// do not open with check_open; false (0xbe00) when buf is full.
bool EunitListAppend(const char *list, int check_open, char *buf, int len, bool *written);

} // namespace zarn::disk

#endif
