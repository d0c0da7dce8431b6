/* Board-control device, hardware version and revision, status dump. */
#ifndef ZARN_HW_BOARD_H
#define ZARN_HW_BOARD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
