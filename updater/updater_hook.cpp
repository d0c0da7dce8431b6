// Walking the hook tables: the running build gates each row, each hook runs
// in a child of its own.
#include "updater_hook.h"

#include <cstdlib>

#include "updater_base.h"
#include "updater_paths.h"
#include "zarn/child.h"
#include "zarn/core.h"

namespace {

const UPDTHookRow kPreHooks[] = {
    {0, UPDTPreHookNone, UPDT_HOOK_HARD},
    {0, UPDTHaAisPatchBuiltin, UPDT_HOOK_HARD},
    {0, UPDTHaAisPatch, UPDT_HOOK_HARD},
    {0, UPDTHaInfoCopy, UPDT_HOOK_HARD},
    {25000, UPDTKptiSync, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

const UPDTHookRow kPostHooks[] = {
    {0, UPDTPostHookNone, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

} // namespace

int UPDTHookRunChild(UPDTHookFn hook)
{
    // The result travels as an exit status, so the caller sees 0 to 255: a hook returning -1
    // arrives as 255, and 256 would arrive as 0, a success.
    zarn::Child child = zarn::Child::Fork([hook] { return hook() & 0xff; });
    if (!child) {
        ZARN_LOG("fork failed");
        return -1;
    }
    const zarn::WaitStatus status = child.Wait();
    // A hook whose end we cannot see did not succeed.
    if (status.raw() == zarn::WaitStatus::kNoChild) {
        ZARN_LOG("failed to wait for hook, errno=%m");
        return -1;
    }
    if (!status.exited()) {
        ZARN_LOG("hook killed by signal %d", status.signal());
        return -1;
    }
    return status.exit_status();
}

int UPDTHookRun(const UPDTHookRow *row, uint32_t build)
{
    if (!row || !row->hook) {
        ZARN_LOG("bad parameter");
        return -1;
    }
    if (row->gate != 0) {
        // With gate 25000, build 25000 still runs the hook and 25001 skips it; the skip returns 0,
        // which the walk cannot tell from success.
        if (row->gate < build) return 0;
        ZARN_LOG("execute hook action for version: %d", static_cast<int>(row->gate));
    }
    const int rc = UPDTHookRunChild(row->hook);
    if (rc != 0) ZARN_LOG("failed to execute action: %d", static_cast<int>(row->gate));
    return rc;
}

int UPDTHookTableWalk(const UPDTHookRow *table, int pre, uint32_t build)
{
    // No row count is passed: the row with a null hook stops the loop, and a table without one
    // would be read past its end.
    for (const UPDTHookRow *row = table; row->hook; ++row) {
        const int rc = UPDTHookRun(row, build);
        if (rc == 0) continue;
        // A hard failure in the pre walk keeps the later rows from running; in the post walk
        // failures are logged and the result stays 0.
        if (pre == 1) {
            if (row->kind != UPDT_HOOK_HARD) continue;
            ZARN_LOG("upgrade flow is interruptted by hard type pre-hook, err=%d", rc);
            return rc;
        }
        ZARN_LOG("post-hook of version %d failed, err=%d", static_cast<int>(row->gate), rc);
    }
    return 0;
}

int UPDTHooksRun(int pre)
{
    char text[16] = "";
    if (UPDTRunningBuildRead(text, sizeof text) < 0) ZARN_LOG("Failed to get buildnum from %s", UPDT_SYS_VERSION);
    // A text left empty by a failed read parses as 0, and no gate is below 0, so the gated rows
    // run too.
    const uint32_t build = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return UPDTHookTableWalk(pre == 1 ? kPreHooks : kPostHooks, pre, build);
}
