/*
 * Answers 1 without a probe, so BootLock and BootUnlock both go on to the install count.
 */
#include "hw_internal.h"

extern "C" int ZARNBootPartitionsExist(void) { return 1; }
