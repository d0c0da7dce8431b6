// Private parts of the disk compatibility database.
#ifndef ZARN_HW_DISK_COMPAT_INTERNAL_H
#define ZARN_HW_DISK_COMPAT_INTERNAL_H

#include <json-c/json.h>

#include <cstring>
#include <string>

#include "zarn/disk_compat.h"

namespace zarn::disk {

// A version of the system as the database writes it, "%d.%d" of base and
// nano; ordered as the pair, so nano 10 comes after nano 9.
struct CompatVersion {
    int base = 0;
    int nano = 0;
    friend auto operator<=>(const CompatVersion &, const CompatVersion &) = default;
};
// false when the text does not start with a number.
bool CompatVersionParse(const char *text, CompatVersion *out);

// The verdict (0 to 3) that the database document root gives the model
// and firmware at version; db names the file in messages.
int CompatVerdictFromDb(json_object *root, const char *db, const char *model, const char *firmware,
                        const char *version);

// The device node of a disk given by name ("sda") or path ("/dev/sda").
inline std::string DevicePath(const char *device)
{
    return std::strncmp(device, "/dev/", 5) == 0 ? std::string(device) : std::string("/dev/") + device;
}

} // namespace zarn::disk

#endif
