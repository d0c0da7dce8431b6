// The function that serves the MTD requests in place of the kernel.
#ifndef ZARN_HW_MTD_IOCTL_STATE_H
#define ZARN_HW_MTD_IOCTL_STATE_H

#include <atomic>

#include "zarn/boot.h"

namespace zarn::boot {
inline std::atomic<ZARNMTDIoctlFn> gMtdIoctl{nullptr};
}

#endif
