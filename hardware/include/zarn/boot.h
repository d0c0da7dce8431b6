/* Boot-device lock and the boot and factory partition mounts. */
#ifndef ZARN_HW_BOOT_H
#define ZARN_HW_BOOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
