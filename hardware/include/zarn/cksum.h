/* Checksum manifest of a directory. */
#ifndef ZARN_HW_CKSUM_H
#define ZARN_HW_CKSUM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
