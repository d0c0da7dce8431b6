// The boot-device lock as a process of the appliance sees it.
#ifndef ZARN_TEST_BOOT_LOCK_H
#define ZARN_TEST_BOOT_LOCK_H

#include <sys/sem.h>

#include "zarn/boot.h"

namespace zarn::test {

// The lock semaphore's value (or, with GETNCNT, how many wait for it); -1
// when the set does not exist. For a body inside the appliance.
inline int BootLockValue(int what = GETVAL)
{
    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
    return id < 0 ? -1 : ::semctl(id, 0, what);
}

} // namespace zarn::test

#endif
