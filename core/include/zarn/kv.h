/* Key=value files, and whole key sets through string hashes. */
#ifndef ZARN_KV_H
#define ZARN_KV_H

#include <stddef.h>

#include "zarn/szhash.h"
#include "zarn/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZARNLIBCFileGetKeyValue: the last key line with a value decides. */
#define ZARN_KV_LAST_MATCH 0x1
/* ZARNLIBCFileLineMatch flags. */
#define ZARN_LINE_MATCH_PREFIX 0x2
/* ZARNLIBCFileEnumDir takes these match bits in the same flags word as ZARN_ENUM_DIRS (0x40) and
   ZARN_ENUM_FILES (0x80), so a new match flag must avoid both values; 0x2 | 0x80 = 0x82 asks for
   regular files by prefix. */
#define ZARN_LINE_MATCH_SUFFIX 0x4
#define ZARN_LINE_MATCH_NOCASE 0x400

int ZARNLIBCFileExist(const char *path);
int ZARNLIBCFileTouch(const char *path);
int ZARNLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int buflen, int flags);
int ZARNLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt);
int ZARNLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
/* The list goes in by address because adding an item can move its block; a copy of the pointer
   made before the call may be stale afterwards. */
int ZARNLIBCFileEnumSection(const char *path, SzList **list);
int ZARNLIBCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf, int buflen);
int ZARNLIBCFileReadLines(const char *path, SzList **list);
/* The line is not const here, unlike in ZARNLIBCFileLineMatch, so hand in a writable buffer, not a
   string literal. */
int ZARNLIBCFileLineKeyMatch(char *line, const char *key);
int ZARNLIBCFileLineMatch(const char *line, const char *pattern, int flags);
int ZARNLIBCFileSectionNameParse(const char *line, int length);
int ZARNLIBCFileSectionNameGet(const char *line, int length, char *buf, int buflen);
int ZARNLIBCFileMatchSection(const char *line, int length, const char *section);

/* Whole key sets through string hashes. */
int ZARNLIBCFileGetSection(const char *path, const char *section, SzHash **hash);
int ZARNLIBCFileGetKeys(const char *path, SzList *wanted, SzHash **hash, const char *separators);
int ZARNLIBCFileGetPair(const char *path, SzHash **hash);
/* ZARNLIBCFileCheckFormat tells which line formats are well formed: null passes, and so does
   "%s=%s\n". */
int ZARNLIBCFileSetKeys(const char *path, SzHash *values, SzHash *drop, const char *format);
int ZARNLIBCFileSetPair(const char *path, SzHash *pairs, const char *format);

#ifdef __cplusplus
}
#endif

#endif
