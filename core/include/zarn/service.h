/* Service configuration. */
#ifndef ZARN_SERVICE_H
#define ZARN_SERVICE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
