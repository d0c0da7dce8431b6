// Where the updater meets time, so that a test or the appliance sandbox's
// board stand-in can answer instead of a real wait.
#ifndef ZARN_UPDATER_SEAMS_H
#define ZARN_UPDATER_SEAMS_H

#include <chrono>

#include "zarn/pause.h"

// Every pause of the updater (the hook's reply poll, the reboot's waits for
// the hardware-event daemon, the staging's progress poll, the progress
// file's lock retries, the boot device's settle when no board stand-in
// answers it) goes through UPDTSleep.
using UPDTSleepFn = zarn::SleepSlot::Fn;
// Sleeps the whole pause (a signal does not cut it short), or hands it to
// the function set last.
void UPDTSleep(std::chrono::microseconds pause);
// Sets the function that takes the pauses (null: the real sleep); the
// previous one.
UPDTSleepFn UPDTSleepSet(UPDTSleepFn fn);

// How long the boot device settles after the install and after the
// firmware image is staged.
inline constexpr std::chrono::seconds kSettle{5};

// Waits the pause for the boot device to settle. A board stand-in loaded
// into the process may answer for the device instead (ZarnBoardSettle);
// on the appliance nothing does and the pause is real.
void UPDTSettle(std::chrono::microseconds pause);

// Defined only by a board stand-in (the appliance sandbox), which gets the
// pause in microseconds: the device it simulates settles at once. The
// updater takes it as a weak symbol.
extern "C" void ZarnBoardSettle(unsigned long long usec);

#endif
