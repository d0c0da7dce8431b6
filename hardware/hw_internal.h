// Private helpers of the hardware library.
#ifndef ZARN_HW_INTERNAL_H
#define ZARN_HW_INTERNAL_H

#include <cstddef>
#include <cstdio>

#include "zarn/hardware.h"
#include "zarn/log.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace zarn::hw {

// A path naming an open descriptor, for readers that take only a path: they
// read the very file that was checked when it was opened.
inline void DescriptorPath(int fd, char *buf, size_t len) { std::snprintf(buf, len, "/proc/self/fd/%d", fd); }

} // namespace zarn::hw

#endif
