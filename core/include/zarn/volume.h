/* Volume table, volume paths and the cluster-storage role. */
#ifndef ZARN_VOLUME_H
#define ZARN_VOLUME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
