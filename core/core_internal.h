// Private helpers of the core library.
#ifndef ZARN_CORE_INTERNAL_H
#define ZARN_CORE_INTERNAL_H

#include "zarn/core.h"
#include "zarn/log.h"
#include "zarn/no_throw.h"
#include "zarn/owners.h"

// The argument check of the service, section-value and directory functions:
// the failed condition's text in the log, and a bad-parameter record.
#define ZARN_ARG_FAIL(text)                                                                                            \
    do {                                                                                                               \
        ZARN_LOG("Invaild Argument (%s)=[%d]\n", (text), 0);                                                           \
        ZARN_ERR(ZARN_E_BAD_PARAM);                                                                                    \
    } while (0)

#endif
