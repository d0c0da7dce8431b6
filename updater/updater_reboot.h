// The updater in place of the system's reboot program: a reboot requested
// after an update becomes a power cycle through the board's scheduled
// power-on. Nothing calls it; it stands ready.
#ifndef ZARN_UPDATER_REBOOT_H
#define ZARN_UPDATER_REBOOT_H

#include "updater_paths.h"

#define UPDT_HW_EVENT_PID_FILE "/var/run/qelmd.pid"
#define UPDT_HW_EVENT_DAEMON "qelmd"
// The board's time: 7 bytes, seconds, minutes and hours first.
#define UPDT_BIOS_IOC_CLOCK 0xc0074b05UL

int UPDTRebootReplace(void);
int UPDTRebootRestore(void);
int UPDTRebootByPowerCycle(void);
int UPDTRebootMain(const char *argv0);

// The power-on time add minutes after hour:minute:second, the seconds
// rounded to the nearest minute, on the clock of one day.
void UPDTRebootPowerOnTime(int hour, int minute, int second, int add, int *out_hour, int *out_minute);

#endif
