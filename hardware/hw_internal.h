// Private helpers of the hardware library.
#ifndef ZARN_HW_INTERNAL_H
#define ZARN_HW_INTERNAL_H

#include "zarn/disk_owners.h"
#include "hw_seams.h"
#include "zarn/hardware.h"
#include "zarn/log.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

#endif
