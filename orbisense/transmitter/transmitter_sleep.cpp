#include "transmitter_seams.h"

namespace {
constinit zarn::SleepSlot g_sleep;
} // namespace

void ZarnOrbisense::Transmitter::Sleep(std::chrono::microseconds pause) { g_sleep.Sleep(pause); }

ZarnOrbisense::Transmitter::SleepFn ZarnOrbisense::Transmitter::SleepSet(SleepFn fn) { return g_sleep.Set(fn); }
