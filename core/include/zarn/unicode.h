/* Unicode compare and upper-casing. */
#ifndef ZARN_UNICODE_H
#define ZARN_UNICODE_H

#include <stddef.h>
#include <unicode/umachine.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UCollator;

/* -1, 0 or 1 as a sorts before, equal to or after b ignoring case; -2 on error. */
int ZARNLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b);
/* The process's root-locale collator, opened on first use; null on failure. */
struct UCollator *ZARNLIBCUnicodeCollatorOpen(void);
/* Upper-cases src into *dst (capacity units; enlarged with realloc when too
 * small). The length of the result, or -1. */
int ZARNLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **dst, int capacity);
/* Upper-cases UTF-8 src into dst; the byte length of the upper-cased text
 * (dst is empty when that length is not below dstlen), or -1. */
int ZARNLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int dstlen);

#ifdef __cplusplus
}
#endif

#endif
