/*
 * Sets or clears two bits of one Super I/O register through the BIOS device. The register is read
 * first so that its other bits survive the write.
 */
#include <sys/ioctl.h>

#include "hw_internal.h"

namespace {
constexpr uint8_t kEupLdn = 4;
constexpr uint8_t kEupReg = 0xFA;
constexpr uint8_t kEupBits = 0x12;
} // namespace

extern "C" int SuperioEupControl(int enable)
{
    zarn::UniqueFd fd(ZARNBiosDeviceOpen());
    if (!fd) {
        ZARN_LOG("open zarnbios faild.");
        return -1;
    }
    SuperioRegRequest req{kEupLdn, kEupReg, 0};
    if (ioctl(fd.get(), ZARN_BIOS_IOC_SUPERIO_READ, &req) != 0) {
        ZARN_LOG("superio read faild.");
        return -1;
    }
    // Filled in again because the read request was handed this same structure.
    req.ldn = kEupLdn;
    req.reg = kEupReg;
    // Disabling turns 0xFF into 0xED; enabling turns 0x00 into 0x12.
    req.value = enable ? (req.value | kEupBits) : (req.value & ~kEupBits);
    if (ioctl(fd.get(), ZARN_BIOS_IOC_SUPERIO_WRITE, &req) != 0) {
        ZARN_LOG("superio write faild.");
        return -1;
    }
    return 0;
}
