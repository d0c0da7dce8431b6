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
 * own function name, or the source tag). ZARN_LOG_FN_BARE is the same form
 * without the ": ", for the line that has none ("%s(%d)bad parameter"). */
#define ZARN_LOG_FN_BARE(name, fmt, ...) syslog(LOG_ERR, "%s(%d)" fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG_FN(name, fmt, ...) ZARN_LOG_FN_BARE(name, ": " fmt __VA_OPT__(, ) __VA_ARGS__)

/* A line without any prefix, at a level (and facility): the boot lock's
 * short lines, the credential functions' LOG_AUTH lines. */
#define ZARN_LOG_RAW(level, fmt, ...) syslog((level), fmt __VA_OPT__(, ) __VA_ARGS__)

/* The error record as callers append it: "[0x%04X %s:%d]". */
#define ZARN_ERR_FMT "[0x%04X %s:%d]"
#define ZARN_ERR_ARGS ZARNLIBCErrorCodeGet(), ZARNLIBCErrorFileGet(), ZARNLIBCErrorLineGet()
/* The same where the thread may not have failed in the libraries yet (a
 * failure of the C library is being reported): no file prints as "". */
#define ZARN_ERR_ARGS_OR_EMPTY \
    ZARNLIBCErrorCodeGet(), (ZARNLIBCErrorFileGet() ? ZARNLIBCErrorFileGet() : ""), ZARNLIBCErrorLineGet()

/* Records a failure in the error record with this source's tag and line. */
#define ZARN_ERR(code) ZARNLIBCErrorSet((code), ZARN_SRC, __LINE__)

#endif
