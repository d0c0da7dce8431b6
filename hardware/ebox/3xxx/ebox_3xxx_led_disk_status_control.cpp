#include "ebox/3xxx/ebox_3xxx_internal.h"

extern "C" int Ebox3xxxLedDiskStatusControl(EboxHandle *h, int state, int index)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 0, 1, &answer)) return answer;
    if (!h->MaxDiskGet) {
        ZARN_LOG("MaxDiskGet is not implemented");
        return 0;
    }
    // The index must name one of the chip's disks and one of the five LED
    // bits; an unknown count (-1) names none.
    const int disks = h->MaxDiskGet(h);
    if (disks <= 0 || index < 0 || index >= disks || index > 4) return 0;
    if (state != 3 && state != 4) {
        ZARN_LOG("Unsupport disk status led control");
        return 0;
    }
    const unsigned int bit = 1u << index;
    return zarn::ebox::Set3xxx(h, [&](EboxHandle *hh, unsigned int word) {
        return zarn::ebox::Put(hh, (word & ~bit) | (state == 4 ? bit : 0));
    });
}
