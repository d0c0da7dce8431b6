/*
 * Reads a version as two separate whole numbers, not as a decimal fraction, so "6.10" is 6 and 10.
 */
#include <cctype>
#include <climits>
#include <cstdlib>

#include "disk/compat/disk_compat_internal.h"

namespace zarn::disk {

namespace {
// long can be wider than int; clamping keeps a huge number the largest, where a plain cast could
// change its order.
int Clamped(long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }
} // namespace

bool CompatVersionParse(const char *text, CompatVersion *out)
{
    if (!text || !out) return false;
    char *end = nullptr;
    const long base = std::strtol(text, &end, 10);
    if (end == text) return false;
    long nano = 0;
    // The digit test stops strtol from taking a sign or blanks after the dot: "7", "7." and "7.-1"
    // all read as 7.0.
    if (*end == '.' && std::isdigit(static_cast<unsigned char>(end[1]))) nano = std::strtol(end + 1, nullptr, 10);
    *out = {Clamped(base), Clamped(nano)};
    return true;
}

} // namespace zarn::disk
