/* Credential switching. */
#ifndef ZARN_CRED_H
#define ZARN_CRED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
