/*
 * Finds the first unit whose device list holds the disk, writes that unit's model and number as
 * its name, and returns the disk's position in the list, or -1 when no unit has it.
 */
#include <cstdio>
#include <cstring>

#include "ebox/ebox_internal.h"

extern "C" int EboxDiskUnitNameGet(const char *disk, char *buf, int buflen, EboxHost *list)
{
    // An empty name would match the empty pieces of a device list.
    if (!disk || !*disk || !buf || buflen <= 0 || !list) return -1;
    for (EboxHost *u = list; u; u = u->next) {
        if (!u->device_list) continue;
        const int index = ZARNLIBCSzListFind(u->device_list, disk);
        if (index < 0) continue;
        const char *model = u->handle.UniqueGet ? u->handle.UniqueGet(&u->handle) : ZARN_EBOX_UNKNOWN;
        char name[32];
        std::snprintf(name, sizeof name, "%s-%u", model ? model : ZARN_EBOX_UNKNOWN, u->unit_no);
        const size_t prefix = std::strlen(ZARN_EBOX_MODEL_PREFIX);
        // The model prefix is dropped from the name: prefix plus "X" as unit 2 reads "X-2".
        const char *shown = std::strncmp(name, ZARN_EBOX_MODEL_PREFIX, prefix) == 0 ? name + prefix : name;
        // A short buffer cuts the name, and the index is still returned.
        std::snprintf(buf, static_cast<size_t>(buflen), "%s", shown);
        return index;
    }
    return -1;
}
