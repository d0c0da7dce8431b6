/* The log face of the appliance's libraries and the updater: every line goes
 * to syslog behind the source's tag and line, which the build gives each
 * source file as ZARN_SRC. Format strings are literals, so the compiler
 * checks their arguments. A source that logs without the build's tag does
 * not compile. */
#ifndef ZARN_LOG_H
#define ZARN_LOG_H

#include <syslog.h>

#include "zarn/error.h"

/* "%s:%d " and the message, at a level / at LOG_ERR. */
#define ZARN_LOG_AT(level, fmt, ...) syslog((level), "%s:%d " fmt, ZARN_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG(fmt, ...) ZARN_LOG_AT(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

/* The "%s(%d): " form some functions use, with the name they print (their
 * own function name, or the source tag). */
#define ZARN_LOG_FN(name, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

/* The error record as callers append it: "[0x%04X %s:%d]". */
#define ZARN_ERR_FMT "[0x%04X %s:%d]"
#define ZARN_ERR_ARGS ZARNLIBCErrorCodeGet(), ZARNLIBCErrorFileGet(), ZARNLIBCErrorLineGet()

/* Records a failure in the error record with this source's tag and line. */
#define ZARN_ERR(code) ZARNLIBCErrorSet((code), ZARN_SRC, __LINE__)

#endif
