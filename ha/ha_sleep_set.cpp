/*
 * Sends the library's pauses through one shared slot, which SleepSet can redirect.
 */
#include "ha_seams.h"
#include "zarn/pause.h"

namespace {
constinit zarn::SleepSlot g_sleep;
} // namespace

void zarn::ha::Sleep(std::chrono::microseconds pause) { g_sleep.Sleep(pause); }

zarn::ha::SleepFn zarn::ha::SleepSet(SleepFn fn) { return g_sleep.Set(fn); }
