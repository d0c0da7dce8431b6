/*
 * Gives one unit back to the host's semaphore, the counterpart of Ebox3xxxWait.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxSignal(EboxHandle *h) { return zarn::ebox::HostSemOp(h, 1); }
