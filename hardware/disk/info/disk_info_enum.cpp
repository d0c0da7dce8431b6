/*
 * Enumerates the disks of the chosen container kinds live, one DiskEnumByPortType call per kind,
 * all appending to one list.
 */
#include "disk/disk_internal.h"

namespace {

struct Kind {
    int bit;
    int portType;
};
// The order of the answer.
constexpr Kind kKinds[] = {
    {DISK_CONTAINER_INTERNAL, DISK_PORT_INTERNAL}, {DISK_CONTAINER_EUNIT, DISK_PORT_EUNIT},
    {DISK_CONTAINER_CACHE, DISK_PORT_CACHE},       {DISK_CONTAINER_USB, DISK_PORT_USB},
    {DISK_CONTAINER_ESATA, DISK_PORT_ESATA},       {DISK_CONTAINER_SYSD, DISK_PORT_SYSD},
};

} // namespace

extern "C" int DiskInfoEnum(const DiskEnumFilter *filter, DiskInfoList **out)
{
    if (!out) {
        ZARN_LOG("bad parameters");
        return -1;
    }
    // A null filter or a null mask means every kind in the table.
    const int *mask = filter ? filter->pMask : nullptr;
    DiskInfoList *list = nullptr;
    int total = 0;
    for (const Kind &k : kKinds) {
        if (mask && !(*mask & k.bit)) continue;
        // With null options, no disk is passed over for being asleep.
        const int n = DiskEnumByPortType(&list, k.portType, nullptr);
        if (n < 0) {
            // One failing kind discards the disks already collected; *out stays untouched.
            ZARNDiskInfoListFree(list);
            return -1;
        }
        total += n;
    }
    *out = list;
    return total;
}
