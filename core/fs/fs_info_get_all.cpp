#include <mntent.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core_internal.h"
#include "fs_internal.h"

namespace {

// The entry that mounts last on a point: the one statfs measures.
struct TopMount {
    bool have = false;
    std::string device;
    std::string type;
    unsigned state = 0;
};

// The slots asking for one mount point (ascending), and what the walk found.
struct Point {
    std::vector<int> slots;
    TopMount top;
    int measured = 0; // 1 measured, -1 statfs failed, 0 not yet
    struct statfs st {};
};

void CopyCut(char (&dst)[256], std::string_view src)
{
    size_t n = src.size() < sizeof dst - 1 ? src.size() : sizeof dst - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The first empty slot of the point at or after the cursor, wrapping round;
// -1 when all of them are filled.
int NextEmpty(const Point &p, const std::vector<char> &filled, int cursor)
{
    int wrapped = -1;
    for (int s : p.slots) {
        if (filled[static_cast<size_t>(s)]) continue;
        if (s >= cursor) return s;
        if (wrapped < 0) wrapped = s;
    }
    return wrapped;
}

bool Measured(Point &p, const char *point)
{
    if (p.measured == 0) {
        p.measured = statfs(point, &p.st) == 0 ? 1 : -1;
        if (p.measured < 0) ZARN_LOG("Failed to statfs %s", point);
    }
    return p.measured > 0;
}

} // namespace

extern "C" int FSInfoGetAll(const SzList *list, FS_INFO ***rgpFSInfo)
{
    if (!list || !rgpFSInfo) {
        ZARN_LOG("null input found in FSInfoGetAll()");
        if (rgpFSInfo) *rgpFSInfo = nullptr;
        return -1;
    }
    *rgpFSInfo = nullptr;
    zarn::UniqueFile table(setmntent("/proc/mounts", "r"));
    if (!table) {
        ZARN_LOG("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const int n = list->count;
    zarn::UniqueMalloc<FS_INFO *> array(static_cast<FS_INFO **>(std::calloc(n > 0 ? n : 1, sizeof(FS_INFO *))));
    if (!array) {
        ZARN_LOG("Failed to calloc for FS_INFO pointer array");
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    FS_INFO **slots = array.get();
    // A failure takes the records made so far with the array.
    zarn::Cleanup freeRecords = [&] {
        for (int i = 0; i < n; ++i) ZARNFSInfoFree(slots[i]);
    };

    try {
        std::unordered_map<std::string_view, int> pointOf;
        std::vector<Point> points;
        std::vector<int> pointOfSlot(static_cast<size_t>(n));
        pointOf.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            auto [it, added] = pointOf.emplace(ZARNLIBCSzListGet(list, i), static_cast<int>(points.size()));
            if (added) points.emplace_back();
            points[static_cast<size_t>(it->second)].slots.push_back(i);
            pointOfSlot[static_cast<size_t>(i)] = it->second;
        }

        // Each mount entry fills one empty slot of its point, the search
        // going on from the slot the previous one ended at.
        std::vector<char> filled(static_cast<size_t>(n), 0);
        int cursor = 0;
        mntent ent{};
        char line[4096];
        while (getmntent_r(table.get(), &ent, line, sizeof line)) {
            auto it = pointOf.find(ent.mnt_dir);
            if (it == pointOf.end()) continue;
            Point &p = points[static_cast<size_t>(it->second)];
            // An aufs mount on top hides what is below; it is never reported.
            if (std::strcmp(ent.mnt_type, "aufs") == 0) {
                p.top.have = false;
                continue;
            }
            p.top.have = true;
            p.top.device = ent.mnt_fsname;
            p.top.type = ent.mnt_type;
            p.top.state = zarn::fs::State(ent.mnt_opts);
            const int s = NextEmpty(p, filled, cursor);
            if (s < 0) continue;
            cursor = s;
            const char *point = ZARNLIBCSzListGet(list, s);
            if (!Measured(p, point) || zarn::fs::TypeCode(ent.mnt_type, static_cast<unsigned long>(p.st.f_type)) < 0)
                continue; // the slot stays empty
            filled[static_cast<size_t>(s)] = 1;
        }
        table.reset();

        // Every slot a point filled shows the point's top mount.
        int count = 0;
        for (int i = 0; i < n; ++i) {
            if (!filled[static_cast<size_t>(i)]) continue;
            const Point &p = points[static_cast<size_t>(pointOfSlot[static_cast<size_t>(i)])];
            if (!p.top.have) continue;
            const int code = zarn::fs::TypeCode(p.top.type, static_cast<unsigned long>(p.st.f_type));
            if (code < 0) continue;
            const char *point = ZARNLIBCSzListGet(list, i);
            auto *rec = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
            if (!rec) {
                ZARN_LOG("Failed to calloc for %s", point);
                ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
                return -1;
            }
            CopyCut(rec->szMountPoint, point);
            CopyCut(rec->szDevice, p.top.device);
            const uint64_t bsize = static_cast<uint64_t>(p.st.f_bsize);
            rec->ullAvailBytes = bsize * static_cast<uint64_t>(p.st.f_bavail);
            rec->ullTotalBytes = bsize * static_cast<uint64_t>(p.st.f_blocks);
            rec->state = p.top.state;
            rec->type = static_cast<uint32_t>(code);
            rec->ullFreeInodes = static_cast<uint64_t>(p.st.f_ffree);
            rec->ullTotalInodes = static_cast<uint64_t>(p.st.f_files);
            slots[i] = rec;
            ++count;
        }
        std::move(freeRecords).Cancel();
        *rgpFSInfo = array.release();
        return count;
    } catch (const std::bad_alloc &) {
        ZARN_LOG("Failed to calloc for FS_INFO pointer array");
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
}
