/* Unicode compare and upper-casing. */
#ifndef ZARN_UNICODE_H
#define ZARN_UNICODE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
