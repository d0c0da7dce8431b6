/*
 * Switches the five low bits of the word together: state 4 sets them, state 3 clears them.
 */
#include "ebox_internal.h"

extern "C" int Ebox3xxxLedDiskStatusAllControl(EboxHandle *h, int state)
{
    if (!h) return 0;
    const int error_state = zarn::ebox::ErrorState(h);
    if (error_state < 0) return 0;
    if (error_state == 1) return 1;
    if (state != 3 && state != 4) {
        ZARN_LOG("Unsupport disk status led control");
        return 0;
    }
    return zarn::ebox::Set3xxx(h, [&](EboxHandle *hh, unsigned int word) {
        // Higher bits are kept: word 0x2043 becomes 0x205f for state 4 and 0x2040 for state 3.
        return zarn::ebox::Put(hh, (word & ~0x1fu) | (state == 4 ? 0x1fu : 0));
    });
}
