/* Boot-device lock and the boot and factory partition mounts. */
#ifndef ZARN_HW_BOOT_H
#define ZARN_HW_BOOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* System-wide lock of the boot device: one System V semaphore, value 1 when free. */
#define ZARN_BOOT_SEM_KEY 0x31749320
/* Kernel count of the users that have the boot device mounted for installation. */
#define ZARN_BOOT_INSTALL_FLAG "/proc/sys/kernel/zarn_install_flag"
/* Both partitions are mounted here, one at a time. */
#define ZARN_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define ZARN_BOOT_EFI_MOUNT_POINT "/boot/efi"
#define ZARN_BOOT_FACTORY_DEVICE "/dev/zarnboot1"
#define ZARN_BOOT_BOOT_DEVICE "/dev/zarnboot2"
#define ZARN_BOOT_FACTORY_DEVICE_DISK "/dev/sda1"
#define ZARN_BOOT_BOOT_DEVICE_DISK "/dev/sda2"
/* Size of the kernel's MTD geometry record (MEMGETINFO). */
#define ZARN_MTD_INFO_SIZE 32

/* 1 when the platform boots from the boot-device partitions (always here). */
int ZARNBootPartitionsExist(void);

/* 1 with the semaphore's id stored in *id, 0 on failure. */
int ZARNBootSemGet(int *id);
/* 1 when one unit was given back to the semaphore, else 0. */
int BootSemSignal(void);
/* 1 when the lock is taken and the install flag raised, else 0 (nothing held).
 * A raise that a holder which ended left behind is lowered first, once. */
int BootLock(void);
/* 1 when the install flag was lowered and the lock given back, else 0. */
int BootUnlock(void);

/* Mounts device at dir as ext2, else as vfat: 0 or -1. */
int BootDeviceMount(const char *device, const char *dir);
/* mode 1: take the lock and mount device (null: the boot partition) at
 * "/tmp/bootmnt", 0 or -1; a partition of the boot device that a holder which
 * ended left mounted there is unmounted first (logged). Any other mode:
 * unmount, or detach when someone is inside the mount, and release, 0. */
int BootDeviceMountSet(const char *device, int mode);

int ZARNFactoryPartitionMount(void);
int ZARNFactoryPartitionUmount(void);
int ZARNBootPartitionMount(void);
int ZARNBootPartitionUmount(void);
/* The factory partition at "/boot/efi": mode 1 mounts, else unmounts. */
int BootEfiPartitionMountSet(int mode);

/* Geometry of an MTD device into info (at least 32 bytes): 0 or -1. */
int ZARNMTDGetDeviceInfo(const char *device, void *info, int size);

/* Every MTD request (geometry, format, partition) goes through this call,
 * so that a board without MTD flash can stand a simulated device in for it:
 * the request on fd, to the kernel's ioctl unless a stand-in answers. */
int ZARNMTDIoctl(int fd, unsigned long request, void *arg);

#ifdef __cplusplus
}
#endif

#endif
