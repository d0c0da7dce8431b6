/*
 * Reads the source file name from the calling thread's error record, which starts as null.
 */
#include "core_internal.h"
#include "error_record.h"

extern "C" const char *ZARNLIBCErrorFileGet(void) { return zarn::detail::ThreadErrorRecord().file; }
