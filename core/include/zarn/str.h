/* String functions. */
#ifndef ZARN_STR_H
#define ZARN_STR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
