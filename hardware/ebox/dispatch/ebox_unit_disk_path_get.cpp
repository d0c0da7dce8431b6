#include <cstdlib>
#include <cstring>

#include "ebox/ebox_internal.h"

namespace {
// A chip's list: its DiskPathGet asks for at least this much room.
constexpr int kChipListSize = 512;
} // namespace

extern "C" int EboxUnitDiskPathGet(EboxHandle *h, char *buf, int len)
{
    if (!h || !buf || len < 512) return 0;
    buf[0] = '\0';
    size_t used = 0;
    for (EboxHandle *c = h->chip; c; c = c->chip) {
        if (!c->DiskPathGet) continue;
        zarn::UniqueMalloc<char> list(static_cast<char *>(std::calloc(kChipListSize, 1)));
        if (!list) {
            ZARN_LOG("Failed to alloc Buf");
            return 0;
        }
        if (!c->DiskPathGet(c, list.get(), kChipListSize)) {
            ZARN_LOG("Failed to get disk path of Host %u", c->host);
            return 0;
        }
        const size_t n = std::strlen(list.get());
        if (n == 0) continue;
        // The chips' lists are one list: joined by a comma, never cut in a path.
        const size_t need = (used ? 1 : 0) + n;
        if (used + need >= static_cast<size_t>(len)) return 0;
        if (used) buf[used++] = ',';
        std::memcpy(buf + used, list.get(), n + 1);
        used += n;
    }
    return 1;
}
