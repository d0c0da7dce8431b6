#include "hw_seams.h"
#include "zarn/pause.h"

namespace {
// A pulse must last its whole time: the real pause is not cut short.
constinit zarn::SleepSlot g_sleep;
} // namespace

void zarn::hw::Sleep(std::chrono::microseconds pause) { g_sleep.Sleep(pause); }

zarn::hw::SleepFn zarn::hw::SleepSet(SleepFn fn) { return g_sleep.Set(fn); }
