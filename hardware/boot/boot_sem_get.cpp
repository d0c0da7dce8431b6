#include "hw_internal.h"

extern "C" int ZARNBootSemGet(int *id)
{
    if (!id) return 0;
    return zarn::hw::SemGetOrCreate(ZARN_BOOT_SEM_KEY, 0666, 0666, id);
}
