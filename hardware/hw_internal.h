// Private helpers of the hardware library.
#ifndef ZARN_HW_INTERNAL_H
#define ZARN_HW_INTERNAL_H

#include <syslog.h>

#include "zarn/hardware.h"
#include "zarn/owners.h"

#ifndef ZARN_SRC
#error "ZARN_SRC must name the source file"
#endif

#define ZARN_ERR(code) ZARNLIBCErrorSet((code), ZARN_SRC, __LINE__)
#define ZARN_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, ZARN_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif
