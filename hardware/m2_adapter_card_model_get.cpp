/*
 * Finds the adapter card a disk or network device sits on. The device name becomes a sysfs node,
 * the node is resolved to its real path, and for each table row that path is cut back by the row's
 * depth and its PCI ids are compared. The first matching row wins. Names of other kinds give
 * M2_CARD_NONE, while a suitable name that matches no row gives M2_CARD_ONBOARD.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/disk_name_internal.h"

namespace {

bool CardCapable(const char *name)
{
    using zarn::disk::Contains;
    return Contains(name, "nvc") || Contains(name, "sata") || Contains(name, "nvme") || Contains(name, "eth");
}

// Trailing components from the device's resolved node to the card's switch.
int DepthFor(const char *name, const M2AdapterCardRow &row)
{
    using zarn::disk::Contains;
    if (Contains(name, "nvc") || Contains(name, "sata")) return row.sataDepth;
    if (Contains(name, "nvme")) return row.nvmeDepth;
    return row.netDepth;
}

bool StripComponents(char *path, int count)
{
    for (int i = 0; i < count; ++i) {
        char *slash = std::strrchr(path, '/');
        // The leading slash is never cut: "/a/b/c" with count 2 leaves "/a", and count 3 fails.
        if (!slash || slash == path) return false;
        *slash = '\0';
    }
    return true;
}

} // namespace

extern "C" int M2AdapterCardModelGet(const char *device)
{
    if (!device) {
        ZARN_LOG("Bad Parameters");
        return M2_CARD_NONE;
    }
    if (!CardCapable(device)) return M2_CARD_NONE;

    const char *given = zarn::disk::SkipDev(device);
    char name[256] = {};
    // "nvme0n1p2" becomes "nvme0n1". A name that starts with "p" leaves nothing to scan and ends
    // as onboard.
    if (std::strchr(given, 'p')) {
        // A "p" and a partition number go.
        if (std::sscanf(given, "%255[^p]p", name) < 1) {
            ZARN_LOG("Failed to parse device name from %s", device);
            return M2_CARD_ONBOARD;
        }
    } else {
        std::snprintf(name, sizeof name, "%s", given);
    }

    const bool net = zarn::disk::Contains(name, "eth");
    char node[PATH_MAX];
    std::snprintf(node, sizeof node, net ? ZARN_SYSFS_NET "/%s/device" : ZARN_SYSFS_BLOCK "/%s", name);
    for (const M2AdapterCardRow &row : zarn::disk::kM2AdapterCards) {
        // Resolved again for each row, because stripping shortens the path in place and the depths
        // differ.
        char real[PATH_MAX];
        if (!realpath(node, real)) {
            ZARN_LOG("Fail to get real path of %s", node);
            continue;
        }
        const int depth = DepthFor(name, row);
        // A negative depth rules the row out for this kind of device.
        if (depth < 0 || !StripComponents(real, depth)) continue;
        if (M2AdapterCardPciMatch(real, &row)) return row.id;
    }
    return M2_CARD_ONBOARD;
}
