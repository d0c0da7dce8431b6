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

void CopyCut(char (&dst)[256], std::string_view src)
{
    size_t n = src.size() < sizeof dst - 1 ? src.size() : sizeof dst - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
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
        // Slots asking for the same mount point share one group.
        std::unordered_map<std::string_view, int> groupOf;
        std::vector<int> group(n);
        std::vector<TopMount> top;
        groupOf.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            auto [it, added] = groupOf.emplace(ZARNLIBCSzListGet(list, i), static_cast<int>(top.size()));
            if (added) top.emplace_back();
            group[i] = it->second;
        }

        mntent ent{};
        char line[4096];
        while (getmntent_r(table.get(), &ent, line, sizeof line)) {
            auto it = groupOf.find(ent.mnt_dir);
            if (it == groupOf.end()) continue;
            TopMount &t = top[it->second];
            // An aufs mount on top hides what is below; it is never reported.
            if (std::strcmp(ent.mnt_type, "aufs") == 0) {
                t.have = false;
                continue;
            }
            t.have = true;
            t.device = ent.mnt_fsname;
            t.type = ent.mnt_type;
            t.state = zarn::fs::State(ent.mnt_opts);
        }
        table.reset();

        std::vector<int> code(top.size(), -2); // -2 not measured yet
        std::vector<struct statfs> st(top.size());
        int filled = 0;
        for (int i = 0; i < n; ++i) {
            const int g = group[i];
            const TopMount &t = top[g];
            if (!t.have) continue;
            const char *point = ZARNLIBCSzListGet(list, i);
            if (code[g] == -2) {
                if (statfs(point, &st[g]) != 0) {
                    ZARN_LOG("Failed to statfs %s", point);
                    code[g] = -1;
                } else {
                    code[g] = zarn::fs::TypeCode(t.type, static_cast<unsigned long>(st[g].f_type));
                }
            }
            if (code[g] < 0) continue;
            auto *rec = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
            if (!rec) {
                ZARN_LOG("Failed to calloc for %s", point);
                ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
                return -1;
            }
            CopyCut(rec->szMountPoint, point);
            CopyCut(rec->szDevice, t.device);
            const uint64_t bsize = static_cast<uint64_t>(st[g].f_bsize);
            rec->ullAvailBytes = bsize * static_cast<uint64_t>(st[g].f_bavail);
            rec->ullTotalBytes = bsize * static_cast<uint64_t>(st[g].f_blocks);
            rec->state = t.state;
            rec->type = static_cast<uint32_t>(code[g]);
            rec->ullFreeInodes = static_cast<uint64_t>(st[g].f_ffree);
            rec->ullTotalInodes = static_cast<uint64_t>(st[g].f_files);
            slots[i] = rec;
            ++filled;
        }
        std::move(freeRecords).Cancel();
        *rgpFSInfo = array.release();
        return filled;
    } catch (const std::bad_alloc &) {
        ZARN_LOG("Failed to calloc for FS_INFO pointer array");
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
}
