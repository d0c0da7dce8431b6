/* The appliance's hardware and storage library: include this one header. */
#ifndef ZARN_HARDWARE_H
#define ZARN_HARDWARE_H

#include "zarn/core.h"
#include "zarn/cksum.h"
#include "zarn/boot.h"
#include "zarn/board.h"
#include "zarn/sysdisk.h"
#include "zarn/ebox.h"
#include "zarn/disk.h"
#include "zarn/smart.h"

#endif
