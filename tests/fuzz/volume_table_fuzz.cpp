// The volume table as outside input: rows of any shape, kept or dropped.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "volume/volume_internal.h"
#include "zarn/core.h"

namespace {
const std::string &Table()
{
    // Made once and rewritten by every input. When no private directory can be made, the table
    // falls back to "/tmp/volumetab".
    static std::string path = [] {
        char tmpl[] = "/tmp/zarn-voltab-fuzz.XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp") + "/volumetab";
    }();
    return path;
}

// Drops every fifth row: the counter is 4 at the fifth row and 9 at the tenth. It starts at 0 for
// each input, so the same input drops the same rows.
int KeepOdd(VolumeTabRow *row, void *data)
{
    int *n = static_cast<int *>(data);
    return (*n)++ % 5 == 4 ? ZARN_VOLTAB_DROP : ZARN_VOLTAB_KEEP;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *out = std::fopen(Table().c_str(), "w");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    int seen = 0;
    VolumeTabHandler handler{KeepOdd, &seen};
    VolumeTabRow *rows = nullptr;
    if (zarn::volume::TableEnumAt(Table().c_str(), &rows, &handler) == 0) {
        for (VolumeTabRow *r = rows; r; r = r->next) {
            // Checked first, because the parsers below read the mount path as a C string.
            if (!std::memchr(r->dev_path, 0, sizeof r->dev_path) || !std::memchr(r->mount_path, 0, sizeof r->mount_path))
                __builtin_trap();
            VolumePath vp;
            VolumeRoot root;
            ZARNVolumePathParse(r->mount_path, &vp);
            // The shortcut for plain roots must decide as the patterns do.
            VolumeRoot slow;
            const int rc = ZARNVolumeRootPathGet(r->mount_path, &root);
            if (rc != zarn::volume::RootPathByPatterns(r->mount_path, &slow)) __builtin_trap();
            // The two roots are compared only after success, since a failed call may leave them
            // unset.
            if (rc == 0 && (std::strcmp(root.root, slow.root) != 0 || root.type != slow.type)) __builtin_trap();
        }
        ZARNVolumeTabRowListFree(rows);
    }
    return 0;
}
