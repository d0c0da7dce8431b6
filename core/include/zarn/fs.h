/* File-system information and directory creation. */
#ifndef ZARN_FS_H
#define ZARN_FS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
