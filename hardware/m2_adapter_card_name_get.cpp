#include "disk/disk_internal.h"

namespace {
const char *const kNames[] = {M2_CARD_NAME_0, M2_CARD_NAME_1, M2_CARD_NAME_2, M2_CARD_NAME_3, M2_CARD_NAME_ONBOARD};
}

extern "C" const char *M2AdapterCardNameGet(int id)
{
    // Ids are small non-negative numbers; a negative one is no card either.
    if (id > M2_CARD_ONBOARD || id < 0) {
        ZARN_LOG("Bad Parameter m2cModelID: %d", id);
        return nullptr;
    }
    return kNames[id];
}
