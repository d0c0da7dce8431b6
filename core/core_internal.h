// Private helpers of the core library.
#ifndef ZARN_CORE_INTERNAL_H
#define ZARN_CORE_INTERNAL_H

#include <syslog.h>

#include "zarn/core.h"
#include "zarn/owners.h"

#ifndef ZARN_SRC
#error "ZARN_SRC must name the source file"
#endif

// Records a failure with this file's base name and the current line.
#define ZARN_ERR(code) ZARNLIBCErrorSet((code), ZARN_SRC, __LINE__)
// Logs at LOG_ERR with the "%s:%d " prefix of the appliance's libraries.
#define ZARN_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, ZARN_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif
