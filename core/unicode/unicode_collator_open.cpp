/*
 * Creates one collator on first use and shares it through an atomic pointer for the life of the
 * process, so callers must not close it. A failed open stores nothing, and the next call tries
 * again.
 */
#include <atomic>

#include <unicode/ucol.h>

#include "core_internal.h"

namespace {
std::atomic<UCollator *> g_collator{nullptr};
}

extern "C" UCollator *ZARNLIBCUnicodeCollatorOpen(void)
{
    UCollator *c = g_collator.load(std::memory_order_acquire);
    if (c) return c;
    UErrorCode err = U_ZERO_ERROR;
    UCollator *mine = ucol_open("", &err);
    if (U_FAILURE(err) || !mine) {
        if (mine) ucol_close(mine);
        ZARN_ERR(ZARN_E_OPEN);
        return nullptr;
    }
    // Two first callers may race: one collator wins, the other is closed.
    if (!g_collator.compare_exchange_strong(c, mine, std::memory_order_acq_rel)) {
        ucol_close(mine);
        // The failed exchange loaded the winner into c.
        return c;
    }
    return mine;
}
