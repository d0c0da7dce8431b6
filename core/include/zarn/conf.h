/* Cached configuration flags, serial line and help banner. */
#ifndef ZARN_CONF_H
#define ZARN_CONF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
