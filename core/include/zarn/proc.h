/* Processes: fork, exec, popen, pid files. */
#ifndef ZARN_PROC_H
#define ZARN_PROC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
