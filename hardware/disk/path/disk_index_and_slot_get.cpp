/*
 * Finds where an add-in card disk sits: its ATA port number becomes the index and the PCI slot of
 * its card becomes the slot. DiskIndexAndSlotGet strips the partition, then asks HostPort, the
 * card model and PciSlot in turn, and any failure ends the call with -1. The two outputs are
 * written together at the end, so a failed call changes neither.
 */
#include <glob.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/disk_name_internal.h"

namespace {

// The ATA port number of the disk's port, or -1.
int HostPort(const char *name)
{
    // The port directory is not below the disk's own node, so the pattern climbs five levels from
    // it and comes down through ata_port.
    char pattern[4200];
    std::snprintf(pattern, sizeof pattern, ZARN_SYSFS_BLOCK "/%s/../../../../../ata_port/ata*/port_no", name);
    glob_t g{};
    // Frees the glob result on every way out, which also keeps gl_pathv[0] valid for the log lines
    // below.
    zarn::Cleanup free_glob = [&] { globfree(&g); };
    const int rc = glob(pattern, 0, nullptr, &g);
    if (rc == GLOB_NOSPACE) ZARN_LOG("out of memory to alloc glob function when looking for:%s", pattern);
    else if (rc == GLOB_ABORTED) ZARN_LOG("read error :%s", pattern);
    else if (rc == 0 && g.gl_pathc == 0) ZARN_LOG("glob found nothing: %s", pattern);
    // No match at all arrives here as a nonzero rc without a message of its own, so this line
    // reports it.
    if (rc != 0 || g.gl_pathc == 0) {
        ZARN_LOG("Fail to get disk host port: %s", name);
        return -1;
    }
    zarn::UniqueSzList lines(ZARNLIBCSzListAlloc(1024));
    const int read = lines ? ZARNLIBCFileReadLines(g.gl_pathv[0], zarn::InOutParam(lines)) : -1;
    // Only the first line of the first matching file is used.
    const char *first = lines ? ZARNLIBCSzListGet(lines.get(), 0) : nullptr;
    if (read != 0 || !first) {
        ZARN_LOG("Fail to read ata port_no of %s", g.gl_pathv[0]);
        ZARN_LOG("Fail to get disk host port: %s", name);
        return -1;
    }
    int port = -1;
    if (zarn::disk::ReadPartitionNumber(first, &port) != zarn::disk::PartitionNumber::Read) {
        ZARN_LOG("Fail to read ata port_no of %s", g.gl_pathv[0]);
        ZARN_LOG("Fail to get disk host port: %s", name);
        return -1;
    }
    return port;
}

// The slot whose PCI device lies on the disk's resolved sysfs path, or -1.
int PciSlot(const char *name)
{
    // The "pci" section maps keys such as "pci2" to PCI device ids; the number in the key is the
    // slot.
    zarn::UniqueSzHash ids(ZARNLIBCSzHashAlloc(1024));
    if (!ids) {
        ZARN_LOG("fail to allocate pshPCIDeviceIds");
        return -1;
    }
    if (ZARNLIBCFileGetSection(ZARN_EXTENSION_PORTS, "pci", zarn::InOutParam(ids)) <= 0) {
        ZARN_LOG("fail to get all pci device Ids from %s", ZARN_EXTENSION_PORTS);
        return -1;
    }
    zarn::UniqueSzList keys(ZARNLIBCSzListAlloc(1024));
    if (!keys) {
        ZARN_LOG("fail to allocate pslPCIKeys");
        return -1;
    }
    const int nkeys = ZARNLIBCSzHashEnumKey(ids.get(), zarn::InOutParam(keys));
    if (nkeys <= 0 || keys.get()->count <= 0) {
        ZARN_LOG("fail to enum all pci device ports");
        return -1;
    }
    char node[4200], real[PATH_MAX];
    std::snprintf(node, sizeof node, ZARN_SYSFS_BLOCK "/%s", name);
    // The block node is a link; resolving it yields the device path, whose components include the
    // PCI addresses being looked for.
    if (!realpath(node, real)) {
        ZARN_LOG("Fail to get real path of %s", node);
        return -1;
    }
    char *save = nullptr;
    // Walks the path from the root down, trying each component against all configured ids, so the
    // match nearest the root wins. strtok_r cuts up real in place.
    for (char *part = strtok_r(real, "/", &save); part; part = strtok_r(nullptr, "/", &save)) {
        const size_t n = std::strlen(part);
        for (int i = 0; i < keys.get()->count; ++i) {
            const char *key = ZARNLIBCSzListGet(keys.get(), i);
            const char *id = ZARNLIBCSzHashGetValue(ids.get(), key);
            if (!id || !*id) {
                ZARN_LOG("find no pci device id");
                continue;
            }
            // The component's whole length must agree with the start of the id: "0000:00:01.0"
            // matches an id of that text, while "devices" does not.
            if (std::strncmp(id, part, n) != 0) continue;
            int slot = -1;
            // "pci2" yields 2. A matching id under a key of another form ends the search with -1.
            if (std::sscanf(key, "pci%d", &slot) != 1) {
                ZARN_LOG("Fail to paring pci slot from %s", key);
                return -1;
            }
            return slot;
        }
    }
    ZARN_LOG("Fail to get disk PCI slot: %s", name);
    return -1;
}

} // namespace

extern "C" int DiskIndexAndSlotGet(const char *disk, int *index, int *slot)
{
    if (!disk || !index || !slot) {
        ZARN_LOG("Bad Parameters");
        return -1;
    }
    char whole[4096];
    if (DiskPartitionNumRemove(disk, whole, sizeof whole) != 0) {
        ZARN_LOG("Fail to remove the partition number of %s", disk);
        return -1;
    }
    const char *name = zarn::disk::SkipDev(whole);
    const int port = HostPort(name);
    if (port < 0) return -1;

    const int card = M2AdapterCardModelGet(name);
    if (card == M2_CARD_NONE) {
        ZARN_LOG("Unknown M2 card model: %s", name);
        return -1;
    }
    if (card == M2_CARD_ONBOARD) {
        // The on-board position has no slot of its own on any board.
        char model[32] = {};
        (void)ZARNHwVersionGet(model, sizeof model);
        ZARN_LOG("disk index and slot remap failed");
        return -1;
    }
    const int s = PciSlot(name);
    if (s < 0) return -1;
    *index = port;
    *slot = s;
    return 0;
}
