/* String functions. */
#ifndef ZARN_STR_H
#define ZARN_STR_H

#include <stddef.h>

#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trims space, tab, LF and CR at both ends, then one pair of enclosing double
 * quotes; in place (dst null or src) or into dst. The new length, or -1. */
int ZARNLIBCStrTrimSpace(char *src, char *dst);
/* Trims the given characters (default space, tab, LF, CR) at both ends. */
int ZARNLIBCStrTrim(char *src, char *dst, const char *characters);
/* The next non-empty token of *cursor (strsep), or null. */
char *ZARNLIBCStrSepNonEmpty(char **cursor, const char *separators);
int ZARNLIBCStrTok(const char *text, const char *separators, SzList **list);
int ZARNLIBCStrSep(const char *text, const char *separators, SzList **list);
int ZARNLIBCStrSepPair(const char *line, SzList **list);
char *ZARNLIBCStrCaseLower(char *src, const char *unused, char *dst, int dstlen);
int ZARNLIBCStrReplace(char *src, const char *from, const char *to, char *dst, int len);

#ifdef __cplusplus
}
#endif

#endif
