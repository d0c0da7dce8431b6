// Private helpers of the hardware library.
#ifndef ZARN_HW_INTERNAL_H
#define ZARN_HW_INTERNAL_H

#include "zarn/disk_owners.h"
#include "hw_seams.h"
#include "zarn/hardware.h"
#include "zarn/log.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

#include <sys/types.h>

namespace zarn::hw {

// The one semaphore of the set at key, made with create_mode and set to 1
// (free) by its first user, opened with open_mode by the others: 1 with
// *id, 0 on failure with errno of the call that failed.
int SemGetOrCreate(key_t key, int create_mode, int open_mode, int *id);

} // namespace zarn::hw

#endif
