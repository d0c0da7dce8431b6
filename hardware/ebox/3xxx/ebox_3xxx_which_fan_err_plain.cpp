/*
 * Tells a fan failure from bits 0 and 1, where one failing sample of three is enough. A word
 * passed in by the caller is tested again on each attempt.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxWhichFanErrPlain(EboxHandle *h, int *value)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, -1, 0, &answer)) return answer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        unsigned int v = 0;
        if (value) {
            v = static_cast<unsigned int>(*value);
        } else if (!EboxGpioInfoGet(4, h, &v, 1)) {
            // After the first attempt a failed read gives 0, since the samples before it showed no
            // failure.
            return attempt == 0 ? -1 : 0;
        }
        // 01 in bits 0 and 1: the fan has failed.
        if ((v & 0x3) == 0x1) return 1;
        zarn::hw::Sleep(std::chrono::milliseconds(100));
    }
    return 0;
}
