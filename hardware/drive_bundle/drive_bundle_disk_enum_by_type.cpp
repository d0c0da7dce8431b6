/*
 * Enumerates disks from the cache and filters them twice: by DiskNodeIsSysd, then by the predicate
 * of the requested type, if it has one. The caller gets the list and its length. A result of 0 or
 * less leaves *list unwritten, so callers must set it beforehand.
 */
#include "drive_bundle/drive_bundle_internal.h"

namespace {

int NotBundleSsd(const DiskInfoList *node)
{
    const int rc = SsdBundleIsBundleSsd(node->pDisk->szDevName);
    if (rc < 0) ZARN_LOG("Failed to check if %s is bundle ssd", node->pDisk->szDevName);
    // A failed check has a negative rc and so gives 1, the same answer as for a disk that is not a
    // bundle SSD.
    return rc != 1;
}

int NotOwnBrand(const DiskInfoList *node)
{
    const int rc = DiskIsOwnBrand(node->pDisk->szDevName);
    if (rc < 0) ZARN_LOG("Failed to check if %s is bundle drive", node->pDisk->szDevName);
    // Here too a failed check counts as not own brand.
    return rc != 1;
}

} // namespace

extern "C" int DriveBundleDiskEnumByType(DiskInfoList **list, int type)
{
    if (!list) {
        ZARN_LOG("Invalid input arguments");
        return -1;
    }
    int mask = DISK_CONTAINER_INTERNAL | DISK_CONTAINER_EUNIT | DISK_CONTAINER_CACHE | DISK_CONTAINER_SYSD;
    const DiskEnumFilter filter{&mask};
    DiskInfoList *disks = nullptr;
    // Captures disks by reference, so it frees whatever list the pointer holds on exit, even after
    // a filter has changed it.
    zarn::Cleanup free_disks = [&] { ZARNDiskInfoListFree(disks); };
    const int found = DiskEnumCacheRead(&filter, &disks);
    if (found < 0) {
        ZARN_LOG("Failed to enum all disk");
        return found;
    }
    if (found == 0 || DiskInfoListFilter(&disks, DiskNodeIsSysd) <= 0) return 0;
    int kept = -1;
    if (type == DRIVE_BUNDLE_TYPE_SSD) {
        kept = DiskInfoListFilter(&disks, NotBundleSsd);
    } else if (type == DRIVE_BUNDLE_TYPE_DRIVE) {
        kept = DiskInfoListFilter(&disks, NotOwnBrand);
    } else {
        kept = 0;
        // No filter ran for this type, so the nodes are counted to get the return value.
        for (const DiskInfoList *d = disks; d; d = d->next) ++kept;
    }
    if (kept <= 0 || !disks) return 0;
    // The list now goes to the caller; without the cancel it would be freed on return.
    std::move(free_disks).Cancel();
    *list = disks;
    return kept;
}
