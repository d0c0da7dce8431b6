// Private helpers of the core library.
#ifndef ZARN_CORE_INTERNAL_H
#define ZARN_CORE_INTERNAL_H

#include "zarn/core.h"
#include "zarn/log.h"
#include "zarn/owners.h"

#endif
