// The decimal reader of the status-debug overrides (disk_status_debug_int.h).
#include "disk_status_debug_int.h"

namespace zarn::disk {

// Converts the override's text with strtol, which skips leading blanks and ignores what follows
// the digits: "80%" gives 80. The caller's value is written only when the result is 1.
int StatusDebugIntGet(const char *device, const char *key, int *value, zarn::SrcLoc at)
{
    if (!device || !value) {
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        return -1;
    }
    char text[DISK_STATUS_DEBUG_VALUE_SIZE] = {};
    const int found = DiskStatusDebugValueGet(device, key, text);
    if (found != 1) return found;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Where long is wider than int, strtol takes 3000000000 without ERANGE, so the int limits are
    // checked as well.
    if (errno == EINVAL || errno == ERANGE || end == text || v < INT_MIN || v > INT_MAX) return 0;
    *value = static_cast<int>(v);
    return 1;
}

} // namespace zarn::disk
