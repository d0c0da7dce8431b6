// Where the hardware library meets devices and time, so that a test or a
// board without the devices can answer in their place. Not part of the
// library's face: the library's own tests, fuzz targets and platform
// stand-ins reach it through zarn_hardware_internal.
#ifndef ZARN_HW_SEAMS_H
#define ZARN_HW_SEAMS_H

#include <chrono>
#include <ctime>

#include "zarn/pause.h"

namespace zarn::hw {

// The devices whose requests go through Ioctl: the disk commands
// (HDIO_DRIVE_CMD, HDIO_GET_IDENTITY, SCSI_IOCTL_SEND_COMMAND, SG_IO) and
// the MTD requests (geometry, format, partition). Each has its own slot, so
// that fixture disks and a simulated flash stand in side by side.
enum class IoctlDevice { Disk, Mtd };
using IoctlFn = int (*)(int fd, unsigned long request, void *arg);
// The request on fd: the function set for the device last, else the
// kernel's ioctl.
int Ioctl(IoctlDevice device, int fd, unsigned long request, void *arg);
// Sets the function that serves the device's requests (null: the kernel);
// the previous one.
IoctlFn IoctlSet(IoctlDevice device, IoctlFn fn);

// Every pause of the library (the expansion unit's pulses, strobes and fan
// samples, the device-mapper slave listing) goes through Sleep.
using SleepFn = SleepSlot::Fn;
// Sleeps the whole pause (a signal does not cut it short), or hands it to
// the function set last.
void Sleep(std::chrono::microseconds pause);
// Sets the function that takes the pauses (null: the real sleep); the
// previous one.
SleepFn SleepSet(SleepFn fn);

// The longest BootLock waits for the boot-device lock's unit before it
// gives up: the library's bound, or the one set last.
std::chrono::seconds BootLockWait();
// Sets the bound (negative: the library's own again); the previous one.
std::chrono::seconds BootLockWaitSet(std::chrono::seconds bound);

// The wall clock (CLOCK_REALTIME) where the library reads it to place a
// time the kernel keeps in it (the boot-device lock's set's last change) in
// the boot clock: the kernel's, or the function set last, so that a test
// can step it.
using WallClockFn = int (*)(timespec *now);
// The wall clock now into *now: 0, or -1 with errno.
int WallClock(timespec *now);
// Sets the function that reads it (null: the kernel's); the previous one.
WallClockFn WallClockSet(WallClockFn fn);

// The file I/O of the expansion units' GPIO command files. A write is one
// command, a read the chip's answer to the last one, so that simulated chips
// can stand in.
struct EboxGpioFileOps {
    // Opens path afresh for writing and writes len bytes: the count written,
    // or -1 when it cannot be opened.
    int (*write)(const char *path, const char *data, int len);
    // The value of key in path into buf, as ZARNLIBCFileGetKeyValue answers.
    int (*get_key)(const char *path, const char *key, char *buf, int buflen);
};
// Replaces the GPIO file I/O (null: the files again); the previous ops.
const EboxGpioFileOps *EboxGpioFileOpsSet(const EboxGpioFileOps *ops);

} // namespace zarn::hw

#endif
