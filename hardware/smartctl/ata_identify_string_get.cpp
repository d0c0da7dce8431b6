/*
 * Turns a text field of the ATA identify data into a plain C string, with its bytes put in order
 * and white space trimmed from both ends.
 */
#include <cctype>
#include <cstring>

#include "smartctl/smart_internal.h"

// The count is in characters, not words; out needs room for count plus a NUL, at most 65 bytes.
extern "C" void AtaIdentifyStringGet(char *out, const uint16_t *words, int count)
{
    if (!out) return;
    out[0] = '\0';
    if (!words || count <= 0) return;
    if (count > 64) count = 64;
    // Two characters per word, the first in the high byte.
    char text[65] = {};
    std::memcpy(text, words, static_cast<size_t>(count));
    // Stored bytes "BADC" become "ABCD"; an odd last byte stays in place.
    for (int i = 0; i + 1 < count; i += 2) std::swap(text[i], text[i + 1]);
    text[count] = '\0';
    const char *begin = text;
    while (*begin && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    size_t n = std::strlen(begin);
    while (n && std::isspace(static_cast<unsigned char>(begin[n - 1]))) --n;
    std::memcpy(out, begin, n);
    out[n] = '\0';
}
