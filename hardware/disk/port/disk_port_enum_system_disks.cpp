/*
 * Chooses one port type from the system configuration, enumerates its disks into a work list and
 * appends them to the caller's list in unit and index order. Each round of the loop picks the
 * smallest remaining disk, so the caller's earlier entries stay in front, unsorted.
 */
#include <vector>

#include "disk/port/port_internal.h"
#include "zarn/no_throw.h"

namespace {

int Body(SzList **list)
{
    if (!list || !*list) {
        ZARN_LOG("device name list can not be NULL");
        return -1;
    }
    zarn::UniqueSzList work(ZARNLIBCSzListAlloc(1024));
    if (!work) {
        ZARN_LOG("Failed to allocate list.");
        return -1;
    }
    const int type = ZARNLIBCConfRootOnIsolatedDisk() ? DISK_PORT_SYSD
                     : ZARNLIBCConfSupportDualHead()  ? DISK_PORT_EUNIT
                                                      : DISK_PORT_INTERNAL;
    if (DiskPortEnum(type, zarn::InOutParam(work)) != 0) {
        ZARN_LOG("Fail to enumerate the disks those can be used to install system.");
        ZARN_LOG("Fail to sort system disks");
        return -1;
    }
    // Lowest unit first, then lowest index; a round that adds nothing ends it.
    std::vector<bool> taken(static_cast<size_t>(work.get()->count), false);
    for (;;) {
        int best = -1;
        DiskPath best_path{};
        // Disks at unit/index 1/0, 0/2 and 0/1 are pushed as 0/1, 0/2, 1/0.
        for (int i = 0; i < work.get()->count; ++i) {
            const char *name = ZARNLIBCSzListGet(work.get(), i);
            // The second test drops names the caller's list already holds, so no name is added
            // twice.
            if (taken[static_cast<size_t>(i)] || ZARNLIBCSzListFind(*list, name) >= 0) continue;
            DiskPath p{};
            // A name that cannot be parsed has no place in the order and is left out without
            // failing the call.
            if (DiskPathParse(name, &p) != 0) {
                ZARN_LOG("Failed to compare system disks.");
                continue;
            }
            if (best < 0 || p.unit < best_path.unit || (p.unit == best_path.unit && p.index < best_path.index)) {
                best = i;
                best_path = p;
            } else if (p.unit == best_path.unit && p.index == best_path.index) {
                ZARN_LOG("Failed to compare system disks.");
            }
        }
        if (best < 0) return 0;
        taken[static_cast<size_t>(best)] = true;
        if (ZARNLIBCSzListPush(list, ZARNLIBCSzListGet(work.get(), best)) < 0) {
            ZARN_LOG("Failed to push system disks.");
            ZARN_LOG("Fail to sort system disks");
            return -1;
        }
    }
}

} // namespace

extern "C" int DiskPortEnumSystemDisks(SzList **list)
{
    // The vector can throw when memory runs out; -1 is the answer for that case.
    return ZARN_NO_THROW(-1, [&] { return Body(list); });
}
