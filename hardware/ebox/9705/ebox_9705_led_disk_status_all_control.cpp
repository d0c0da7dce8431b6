/*
 * Writes the five disk LED bits of pin 17 in one change, 0x1f for state 4 and 0 for state 3; other
 * states are a bad parameter.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705LedDiskStatusAllControl(EboxHandle *h, int state)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer, 0)) return answer;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    if (state != 3 && state != 4) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        return zarn::ebox::Put(hh, (cur & ~0x1fu) | sel | (state == 4 ? 0x1fu : 0));
    });
}
