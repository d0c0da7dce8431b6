/* String list SzList. */
#ifndef ZARN_SZLIST_H
#define ZARN_SZLIST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
