#include "ebox/ebox_internal.h"

// The unit has no lock of its own: its chips take theirs inside their operations.
extern "C" int EboxUnitWait(EboxHandle *)
{
    ZARN_LOG("This function should not be called!!!");
    return 1;
}
