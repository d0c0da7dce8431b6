// Where the updater meets the boot device's time, so that the appliance
// sandbox's board stand-in can answer for the device instead of a real wait.
#ifndef ZARN_UPDATER_SEAMS_H
#define ZARN_UPDATER_SEAMS_H

#include <chrono>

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
