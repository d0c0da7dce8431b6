/* File locks, lock-file table and directory helpers. */
#ifndef ZARN_LOCK_H
#define ZARN_LOCK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
