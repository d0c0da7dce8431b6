/*
 * Keeps the bound on how long BootLock waits for a taken unit: a process-wide override, or the
 * library's own bound while none is set.
 */
#include <atomic>

#include "boot_internal.h"
#include "hw_seams.h"

namespace {
// Negative: the library's own bound.
constinit std::atomic<long long> g_bound{-1};
} // namespace

std::chrono::seconds zarn::hw::BootLockWait()
{
    const long long set = g_bound.load();
    return set < 0 ? zarn::boot::kBootLockWait : std::chrono::seconds(set);
}

std::chrono::seconds zarn::hw::BootLockWaitSet(std::chrono::seconds bound)
{
    const std::chrono::seconds previous = BootLockWait();
    // Zero is kept as a bound of its own; only a negative one brings the library's bound back.
    g_bound.store(bound.count() < 0 ? -1 : static_cast<long long>(bound.count()));
    return previous;
}
