/*
 * Compares the first word of a file with an expected prefix; a file that cannot be read counts as
 * no match.
 */
#include <cstdio>
#include <cstring>

#include "disk/disk_internal.h"

extern "C" int SysfsValueMatch(const char *path, const char *expected)
{
    if (!path || !expected) {
        ZARN_LOG("Bad Parameters");
        return 0;
    }
    zarn::UniqueFile f(std::fopen(path, "r"));
    if (!f) return 0;
    char word[32] = {};
    if (std::fscanf(f.get(), "%31s", word) != 1) return 0;
    // Only the length of expected is compared, so "sata" matches the word "sata2" and an empty
    // text matches every word.
    return std::strncmp(word, expected, std::strlen(expected)) == 0 ? 1 : 0;
}
