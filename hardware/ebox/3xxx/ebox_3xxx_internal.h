// The 3xxx family's private steps beside the shared ones of ebox_internal.h.
#ifndef ZARN_EBOX_3XXX_INTERNAL_H
#define ZARN_EBOX_3XXX_INTERNAL_H

#include "ebox/ebox_internal.h"

namespace zarn::ebox {

// The 3xxx change of the chip's output state word under the host's
// semaphore: make writes the new word made from the current one. 1 or 0; a
// failed Wait or Signal is logged, and recorded as 0x2a00 when record is set.
template <typename Make> int Set3xxx(EboxHandle *h, Make make, bool record = false, zarn::SrcLoc at = ZARN_HERE)
{
    HostLock lock(h);
    if (!lock.held()) {
        ZARN_LOG_FROM(at, "Wait fail");
        if (record) ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
        return 0;
    }
    int ok = 0;
    unsigned int word = 0;
    if (Ebox3xxxAllInputInfoGet(h, &word)) ok = make(h, word) ? 1 : 0;
    if (!lock.Release()) {
        ZARN_LOG_FROM(at, "Signal fail");
        if (record) ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
    }
    return ok;
}

} // namespace zarn::ebox

#endif
