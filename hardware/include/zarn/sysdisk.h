/* System-partition device name. */
#ifndef ZARN_SYSDISK_H
#define ZARN_SYSDISK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The block device of the system partition ("/dev/md0", "/dev/sda5" or
 * "/dev/sda1"); 0, or -1 for a missing or too small buffer. */
int ZARNDiskSysDevicePathGet(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
