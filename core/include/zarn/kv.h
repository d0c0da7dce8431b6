/* Key=value files, and whole key sets through string hashes. */
#ifndef ZARN_KV_H
#define ZARN_KV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
