#include <sys/ioctl.h>

#include <cstdint>

#include "hw_internal.h"

namespace {
// Only the positive answer is kept: a board that said no is asked again.
int g_supported = 0;
} // namespace

extern "C" int EboxIsSupported(void)
{
    if (g_supported == 1) return 1;
    zarn::UniqueFd fd(ZARNBiosDeviceOpen());
    if (!fd) return 0;
    int32_t value = 0;
    if (ioctl(fd.get(), ZARN_BIOS_IOC_EBOX_SUPPORT, &value) != 0) value = 0;
    if (value != 0 && value != 3) g_supported = 1;
    return g_supported;
}
