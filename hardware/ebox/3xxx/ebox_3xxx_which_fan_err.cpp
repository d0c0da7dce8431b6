/*
 * Samples the fan bits three times, about 100 ms apart, and returns a mask of the fans that read 1
 * in at least one sample; 0 means no failure.
 */
#include <cstdlib>

#include "ebox/ebox_internal.h"

using zarn::ebox::Group;

extern "C" int Ebox3xxxWhichFanErr(EboxHandle *h, int *)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, -1, 0, &answer)) return answer;
    if (!h->FanCountGet) return -1;
    const int fans = h->FanCountGet(h);
    if (fans <= 0) return fans;
    // Per fan: samples read as 0, samples read as 1.
    zarn::UniqueMalloc<int> count(static_cast<int *>(std::calloc(static_cast<size_t>(fans) * 2, sizeof(int))));
    if (!count) return -1;
    if (!h->UniqueGet) return -1;
    const Group group = zarn::ebox::GroupOfText(h->UniqueGet(h));
    const bool twelve_bay = zarn::ebox::In(group, {Group::G3F, Group::G3G, Group::G3H});
    const int pin = twelve_bay ? 6 : 1;
    // The fan bits above bit 1 that one word can hold.
    const int n = fans < 30 ? fans : 30;
    int *c = count.get();
    // Each pass adds one to fan 0's pair of counters, so their sum is the number of samples taken.
    while (c[0] + c[1] < 3) {
        unsigned int v = 0;
        if (!EboxGpioInfoGet(pin, h, &v, 1)) return -1;
        if (!h->IsPowerOn) {
            ZARN_LOG("IsPowerOn is not implemented");
            return -1;
        }
        int value = static_cast<int>(v);
        // A unit that goes off between samples reports no failed fans.
        if (h->IsPowerOn(h, &value) != 1) return 0;
        const unsigned int bits = v >> 2;
        // Fan i counts in c[2i] for a 0 and in c[2i+1] for a 1: a 1 from fan 1 goes to c[3].
        for (int i = 0; i < n; ++i) ++c[2 * i + ((bits >> i) & 1)];
        zarn::hw::Sleep(std::chrono::milliseconds(100));
    }
    unsigned int failed = 0;
    for (int i = 0; i < n; ++i)
        if (c[2 * i + 1] > 0) failed |= 1u << i;
    // Fans 0 and 2 change places in these groups: a mask of 1 becomes 4.
    if (group == Group::G3G || group == Group::G3H) failed = zarn::ebox::SwapBits(failed, 0, 2);
    return static_cast<int>(failed);
}
