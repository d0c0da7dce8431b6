// Stand-ins for side modes whose steps are not built into this program yet.
// Each is weak and lives in a library linked after the updater's own, so a
// real step, once built, replaces it. A missing mode never pretends success.
#include "updater_pending.h"

#include "updater_base.h"

namespace {
int NotAvailable(const char *mode)
{
    ZARN_LOG("updater: %s is not available in this build", mode);
    return -1;
}
} // namespace

__attribute__((weak)) int UPDTPreCheck(void) { return NotAvailable("the pre-update check"); }
