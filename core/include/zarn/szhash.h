/* String hash SzHash. */
#ifndef ZARN_SZHASH_H
#define ZARN_SZHASH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
