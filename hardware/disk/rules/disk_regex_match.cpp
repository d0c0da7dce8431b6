/*
 * Compiles the pattern, searches the text once and frees the regex; with whole set, the match must
 * span the entire text. A pattern that fails to compile counts as no match.
 */
#include <regex.h>

#include <cstring>

#include "disk/disk_internal.h"

extern "C" int DiskRegexMatch(const char *text, const char *pattern, int cflags, int eflags, int whole)
{
    if (!pattern) return 0;
    regex_t re;
    if (regcomp(&re, pattern, cflags) != 0) return 0;
    zarn::Cleanup freeRe = [&] { regfree(&re); };
    if (!text) return 0;
    regmatch_t match[1];
    if (regexec(&re, text, 1, match, eflags) != 0) return 0;
    if (whole && (match[0].rm_so != 0 || match[0].rm_eo != static_cast<regoff_t>(std::strlen(text)))) return 0;
    return 1;
}
