// The pauses the boot device is given to settle before it is read back.
#ifndef ZARN_UPDATER_SETTLE_H
#define ZARN_UPDATER_SETTLE_H

// How long the boot device settles after the install and after the
// firmware image is staged.
inline constexpr unsigned kSettleSeconds = 5;

// Waits `seconds` for the boot device to settle. A board stand-in loaded
// into the process may answer for the device instead (ZarnBoardSettle);
// on the appliance nothing does and the pause is real.
void UPDTSettle(unsigned seconds);

#endif
