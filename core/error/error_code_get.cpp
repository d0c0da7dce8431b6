/*
 * Reads the code from the calling thread's error record, which starts at 0.
 */
#include "core_internal.h"
#include "error_record.h"

extern "C" int ZARNLIBCErrorCodeGet(void) { return zarn::detail::ThreadErrorRecord().code; }
