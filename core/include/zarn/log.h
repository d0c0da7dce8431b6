/* The log face of the appliance's libraries and the updater: every line goes
 * to syslog behind the source's tag and line, which the build gives each
 * source file as ZARN_SRC. Format strings are literals, so the compiler
 * checks their arguments. A source that logs without the build's tag does
 * not compile. */
#ifndef ZARN_LOG_H
#define ZARN_LOG_H

#include <syslog.h>

#include "zarn/error.h"

namespace zarn {

/* A place in a source: its build tag and a line there. A shared helper takes
 * one as its last parameter, defaulted to ZARN_HERE: the default is made
 * where the call stands, so the helper logs and records its caller's file
 * and line, never its own line under the caller's name. */
struct SrcLoc {
    const char *file;
    int line;
    constexpr SrcLoc(const char *f, int l = __builtin_LINE()) : file(f), line(l) {}
};

} // namespace zarn

#define ZARN_HERE ::zarn::SrcLoc(ZARN_SRC)
/* The place of this line, as __LINE__ gives it (the macros below). */
#define ZARN_HERE_LINE ::zarn::SrcLoc(ZARN_SRC, __LINE__)

/* "%s:%d " (the place) and the message, at a level. */
#define ZARN_LOG_FROM_AT(at, level, fmt, ...)                                                                         \
    syslog((level), "%s:%d " fmt, (at).file, (at).line __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG_FROM(at, fmt, ...) ZARN_LOG_FROM_AT(at, LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

/* The "%s(%d): " form some functions use, with the name they print (their
 * own function name, or the source tag) and the place's line. The _BARE form
 * is the same without the ": ", for the line that has none ("%s(%d)bad
 * parameter"). */
#define ZARN_LOG_FN_BARE_FROM(at, name, fmt, ...)                                                                     \
    syslog(LOG_ERR, "%s(%d)" fmt, (name), (at).line __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG_FN_FROM(at, name, fmt, ...) ZARN_LOG_FN_BARE_FROM(at, name, ": " fmt __VA_OPT__(, ) __VA_ARGS__)

/* Records a failure in the error record at a place. */
#define ZARN_ERR_FROM(at, code) ZARNLIBCErrorSet((code), (at).file, (at).line)

/* The same at this source's own line. */
#define ZARN_LOG_AT(level, fmt, ...) ZARN_LOG_FROM_AT(ZARN_HERE_LINE, level, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG(fmt, ...) ZARN_LOG_AT(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG_FN_BARE(name, fmt, ...) ZARN_LOG_FN_BARE_FROM(ZARN_HERE_LINE, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG_FN(name, fmt, ...) ZARN_LOG_FN_BARE(name, ": " fmt __VA_OPT__(, ) __VA_ARGS__)

/* Both prefixes: "%s:%d " and then "%s(%d)" with a step's name, at the same
 * line (_BARE: nothing after it, the message begins at once). */
#define ZARN_LOG_IN_BARE(name, fmt, ...)                                                                              \
    ZARN_LOG_FROM(ZARN_HERE_LINE, "%s(%d)" fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define ZARN_LOG_IN(name, fmt, ...) ZARN_LOG_IN_BARE(name, ": " fmt __VA_OPT__(, ) __VA_ARGS__)

/* "%s:%d(%s) " with the name of the function a shared step works for. */
#define ZARN_LOG_FOR(name, fmt, ...)                                                                                  \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, ZARN_SRC, __LINE__, (name)__VA_OPT__(, ) __VA_ARGS__)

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
#define ZARN_ERR(code) ZARN_ERR_FROM(ZARN_HERE_LINE, code)

#endif
