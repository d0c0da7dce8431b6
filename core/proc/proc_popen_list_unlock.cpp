/*
 * The release store pairs with the acquire exchange in ZARNLIBCPopenListLock: the next holder sees
 * our list changes.
 */
#include "core_internal.h"
#include "proc_internal.h"

extern "C" void ZARNLIBCPopenListUnlock(void) { __atomic_store_n(&zarn::proc::g_popen_lock, 0, __ATOMIC_RELEASE); }
