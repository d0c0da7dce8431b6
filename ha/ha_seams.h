// Where the cluster library meets time, so that a test need not wait: its
// tests reach it through zarn_ha_internal.
#ifndef ZARN_HA_SEAMS_H
#define ZARN_HA_SEAMS_H

#include <chrono>

#include "zarn/pause.h"

namespace zarn::ha {

// Every pause of the library's polls and retries goes through Sleep.
using SleepFn = SleepSlot::Fn;
// Sleeps the whole pause (a signal does not cut it short), or hands it to
// the function set last.
void Sleep(std::chrono::microseconds pause);
// Sets the function that takes the pauses (null: the real sleep); the
// previous one.
SleepFn SleepSet(SleepFn fn);

} // namespace zarn::ha

#endif
