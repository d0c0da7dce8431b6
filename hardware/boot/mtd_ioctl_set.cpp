/*
 * Swaps the MTD request function atomically and returns the previous one, so a caller can put it
 * back.
 */
#include "hw_internal.h"
#include "mtd_ioctl_state.h"

extern "C" ZARNMTDIoctlFn ZARNMTDIoctlSet(ZARNMTDIoctlFn fn)
{
    return zarn::boot::gMtdIoctl.exchange(fn);
}
