/* System-partition device name. */
#ifndef ZARN_HW_SYSDISK_H
#define ZARN_HW_SYSDISK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
