#include "disk/disk_internal.h"

namespace zarn::disk {

// Cards 0 and 1 share their switch's ids; bits 7 to 10 of its dword at 0x420
// tell them apart.
const M2AdapterCardRow kM2AdapterCards[M2_CARD_ID_COUNT] = {
    {0, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 0},
    {1, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1},
    {2, 8, 5, 2, "0x1b21", "0x2824", "0x7053", "0x2002", 0, 0, 0, 0},
    {3, -1, 5, -1, "0x1b21", "0x2824", "0x7053", "0x3001", 0, 0, 0, 0},
};

} // namespace zarn::disk
