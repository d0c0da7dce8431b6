/*
 * Turns a disk name into its DiskPath: container, unit, index, slot and partition. The port type
 * picks the container, then port and name together decide how the index is found. The result is
 * built in a local and copied at the end, so a failed call leaves *out alone.
 */
#include <cstdio>
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DiskPathParse(const char *disk, DiskPath *out)
{
    if (!disk || !out) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const int port = DiskPortTypeGet(disk);
    if (port == DISK_PORT_UNKNOWN) {
        ZARN_LOG("bad paramters: unknown device, disk path: %s", disk);
        return -1;
    }
    const char *name = zarn::disk::SkipDev(disk);
    char whole[32];
    const int partition = DiskPartitionNumGet(name, whole, sizeof whole);
    if (partition < 0) {
        // No partition number that reads: not a name of ours.
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    int container = DISK_CONTAINER_INTERNAL;
    if (DiskPortToContainer(port, &container) != 0) {
        // A port type without a container is logged and treated as internal.
        container = DISK_CONTAINER_INTERNAL;
        ZARN_LOG("Unknown diskType");
    }
    const char *letters = !std::strncmp(name, "sd", 2) ? name + 2 : name;

    DiskPath p{};
    // Only the "nvc" branch fills in a slot; -1 stands for none.
    p.slot = -1;
    using zarn::disk::Contains;
    if (port == DISK_PORT_EUNIT) {
        // The first letter is the unit: "sdg" gives unit 7 and index 7, while "sdga" gives unit 7
        // and has its index looked up.
        p.unit = letters[0] - 'a' + 1;
        if (letters[0] && (!letters[1] || (letters[1] < 'a' || letters[1] > 'z'))) {
            p.index = p.unit;
        } else {
            // Position in the unit's device list; the whole disk is looked up.
            char path[64], unit_name[32];
            std::snprintf(path, sizeof path, "/dev/%s", whole);
            p.index = 1 + EboxDiskUnitNameLookup(path, unit_name, sizeof unit_name);
        }
    } else if (Contains(name, "nvc")) {
        if (DiskIndexAndSlotGet(name, &p.index, &p.slot) != 0) {
            ZARN_LOG("get disk index and slot fail");
            return -1;
        }
    } else if (Contains(name, "sysd")) {
        if (std::strncmp(whole, "sysd", 4) != 0 ||
            zarn::disk::ReadPartitionNumber(whole + 4, &p.index) != zarn::disk::PartitionNumber::Read) {
            ZARN_LOG("failed to parse %s index from %s", "sysd", disk);
            return -1;
        }
    } else {
        // Indexes count from 1: "sda1" gives 1, "sdaa" gives 27.
        p.index = DiskNameToIndex(name) + 1;
    }
    p.type = container;
    p.partition = partition;
    *out = p;
    return 0;
}
