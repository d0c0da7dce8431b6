/*
 * Translates a disk's "smart_test" override from a word to its number through a fixed table.
 */
#include <cstring>

#include "disk/disk_internal.h"

namespace {
struct TestResult {
    const char *text;
    int value;
};
constexpr TestResult kResults[] = {
    {"completed", 1}, {"aborted", 2}, {"interrupted", 3}, {"damage", 4}, {"none", 6},
};
} // namespace

extern "C" int DiskStatusDebugSmartTestGet(const char *device, int *value)
{
    if (!device || !value) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char text[DISK_STATUS_DEBUG_VALUE_SIZE] = {};
    const int found = DiskStatusDebugValueGet(device, "smart_test", text);
    if (found != 1) return found;
    for (const TestResult &r : kResults) {
        // The whole text must match, case included: "damage" gives 4, "Damage" matches nothing.
        if (std::strcmp(text, r.text) != 0) continue;
        *value = r.value;
        return 1;
    }
    *value = 0;
    // An unknown word also sets the value to 0, whereas a lookup that finds nothing leaves it
    // untouched.
    return 0;
}
