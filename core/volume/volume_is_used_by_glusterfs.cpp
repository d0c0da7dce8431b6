/*
 * Tells whether a volume holds Gluster bricks: 1 yes, 0 no, negative on failure. The exported call
 * first asks whether this machine is a storage node and hands the answer down, so on other
 * machines the path is not even parsed.
 */
#include "core_internal.h"
#include "volume_internal.h"

namespace zarn::volume {

int UsedByGlusterfs(const char *path, int storage_node)
{
    if (!storage_node) return 0;
    VolumeRoot root;
    if (ZARNVolumeRootPathGet(path, &root) != 0) return -1;
    // Bricks live on internal volumes, and on the expansion-unit side only
    // of a dual-head system.
    if (root.type != ZARN_VOL_LOC_INTERNAL && !(root.type == ZARN_VOL_LOC_EUNIT && ZARNLIBCConfSupportDualHead()))
        return 0;

    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(0));
    if (!list) {
        ZARN_LOG("Failed to alloc list.");
        return -1;
    }
    // The count decides: one match is enough, and a negative count is a failed scan, not an empty
    // volume.
    const int n = ZARNLIBCFileEnumDir(root.root, "@brick", zarn::InOutParam(list), 0);
    if (n < 0) return -1;
    return n > 0 ? 1 : 0;
}

} // namespace zarn::volume

extern "C" int ZARNVolumeIsUsedByGlusterfs(const char *path)
{
    if (!path) {
        ZARN_LOG("Bad Parameter.");
        return -1;
    }
    int storage = ZARNGlusterIsStorageNode();
    if (storage < 0) {
        ZARN_LOG("Failed to check storage node of glusterservice.");
        return storage;
    }
    return zarn::volume::UsedByGlusterfs(path, storage);
}
