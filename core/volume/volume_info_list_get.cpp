#include <cstdlib>
#include <cstring>
#include <vector>

#include "core_internal.h"
#include "volume_internal.h"

namespace {

// A mount path that does not fit its record field is refused, never cut:
// callers open it.
template <size_t N> bool CopyPath(char (&dst)[N], const char *src)
{
    size_t n = std::strlen(src);
    if (n >= N) return false;
    std::memcpy(dst, src, n + 1);
    return true;
}

// The device path is only shown, so a long one is cut to fit.
template <size_t N> void CopyCut(char (&dst)[N], const char *src)
{
    size_t n = strnlen(src, N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The storage-node question is asked once per list, and only when a row
// needs it.
class StorageNode {
public:
    int Get()
    {
        if (answer_ < 0) {
            int rc = ZARNGlusterIsStorageNode();
            if (rc < 0) ZARN_LOG("Failed to check storage node of glusterservice.");
            answer_ = rc > 0 ? 1 : 0;
            failed_ = rc < 0;
        }
        return answer_;
    }
    bool failed() const { return failed_; }

private:
    int answer_ = -1;
    bool failed_ = false;
};

bool Kept(const VolumeTabRow &row, int flags, StorageNode &storage)
{
    if (row.location != ZARN_VOL_LOC_INTERNAL && row.location != ZARN_VOL_LOC_EUNIT) return true;
    if (!(flags & ZARN_VOL_LIST_GLUSTER)) {
        int node = storage.Get();
        // A failed question answers like the single test: not 1, so kept.
        if (!storage.failed() && zarn::volume::UsedByGlusterfs(row.mount_path, node) == 1) return false;
    }
    int attr = 0;
    if (ZARNVolumeAttributeGet(row.mount_path, &attr) != 0) {
        ZARN_LOG("Failed to get volume attribute over [%s]", row.mount_path);
        return false;
    }
    return !(attr & ZARN_VOL_ATTR_HIDDEN) || (flags & ZARN_VOL_LIST_HIDDEN);
}

struct Made {
    zarn::UniqueMalloc<VolumeInfo> info;
    const VolumeTabRow *row;
};

int Body(VolumeInfo **list, const VolumeTabRow *rows, int first_only, int flags)
{
    StorageNode storage;
    std::vector<Made> made;
    for (const VolumeTabRow *row = rows; row; row = row->next) {
        zarn::UniqueMalloc<VolumeInfo> info(static_cast<VolumeInfo *>(std::calloc(1, sizeof(VolumeInfo))));
        if (!info) {
            ZARN_LOG("Fail to allocate. errno=%m");
            ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
            return -1;
        }
        if (!Kept(*row, flags, storage)) continue;
        VolumePath vp;
        if (ZARNVolumePathParse(row->mount_path, &vp) != 1) {
            ZARN_LOG("Failed to parse volume path: %s", row->mount_path);
            return -1;
        }
        if (!CopyPath(info->mount_path, row->mount_path)) {
            ZARN_LOG("Volume path too long: %s", row->mount_path);
            ZARN_ERR(ZARN_E_PATH_LONG);
            continue;
        }
        CopyCut(info->dev_path, row->dev_path);
        info->number = vp.number;
        info->type = vp.type;
        info->container = row->container;
        made.push_back({std::move(info), row});
        if (first_only) break;
    }

    // One pass over the mount table for all records.
    zarn::UniqueSzList points(ZARNLIBCSzListAlloc(0));
    bool listed = static_cast<bool>(points);
    for (const auto &m : made)
        if (listed && ZARNLIBCSzListPush(zarn::InOutParam(points), m.info->mount_path) < 0) listed = false;
    FS_INFO **fs = nullptr;
    if (!made.empty() && (!listed || FSInfoGetAll(points.get(), &fs) < 0)) fs = nullptr;
    // FSInfoGetAll's slots, one per record, and the array that holds them.
    const zarn::UniqueMalloc<FS_INFO *> slots(fs);
    const zarn::Cleanup freeRecords = [&] {
        for (size_t i = 0; fs && i < made.size(); ++i) ZARNFSInfoFree(fs[i]);
    };

    VolumeInfo *head = nullptr;
    for (size_t i = 0; i < made.size(); ++i) {
        VolumeInfo *info = made[i].info.get();
        const FS_INFO *f = fs ? fs[i] : nullptr;
        if (!fs) ZARN_LOG("Failed to get file system information: %s", info->mount_path);
        info->fs_type = f ? static_cast<int>(f->type) : -1;
        info->has_fs = f ? 1 : 0;
        info->avail_bytes = f ? f->ullAvailBytes : 0;
        info->total_bytes = f ? f->ullTotalBytes : 0;
        info->writable = f && made[i].row->status != ZARN_VOL_STATUS_CRASHED && f->state != ZARN_FS_STATE_RO ? 1 : 0;
        // Rows come in reverse file order; putting each record in front
        // restores the file's order.
        info->next = head;
        head = made[i].info.release();
    }

    VolumeInfo **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = head;
    return 0;
}

} // namespace

extern "C" int ZARNVolumeInfoListGet(VolumeInfo **list, const VolumeTabRow *rows, int first_only, int flags)
{
    if (!list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return ZARN_NO_THROW(-1, [&] { return Body(list, rows, first_only, flags); });
}
