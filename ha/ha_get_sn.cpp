#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ha_internal.h"

namespace {

constexpr int kSerialMax = 35;

// Copies a serial number that fits whole; one that does not leaves buf
// zeroed: a cut serial number is not the box's.
int Deliver(const char *serial, char *buf, int buflen)
{
    const size_t n = std::strlen(serial);
    if (n < static_cast<size_t>(buflen)) {
        std::memcpy(buf, serial, n + 1);
        return 0;
    }
    std::memset(buf, 0, static_cast<size_t>(buflen));
    ZARN_ERR(ZARN_E_BAD_PARAM);
    return -1;
}

} // namespace

int HAGetSn(int kind, char *buf, int buflen)
{
    zarn::ha::PriorityRaise raise;
    if (!buf || buflen <= 0) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return -1;
    }
    // The whole value, so that one too long for buf is seen as such.
    char value[HA_CONF_VALUE_SIZE] = {};
    const int type = kind == 0 ? HA_CONF_HA_SN : HA_CONF_HA_SN_CUSTOM;
    if (HAConfGet(type, 0, value, sizeof value) == 0 && value[0]) return Deliver(value, buf, buflen);
    HA_ERR_LOG("Failed to get HA serial number from conf.");
    zarn::UniqueFd fd(::open(kind == 0 ? HA_KERNEL_SERIAL : HA_KERNEL_CUSTOM_SERIAL, O_RDONLY | O_CLOEXEC));
    char serial[kSerialMax + 2] = {};
    const ssize_t got = fd ? ZARNLIBCProcRead(fd.get(), serial, sizeof serial - 1) : -1;
    if (got < 0) {
        HA_ERR_LOG("Failed to get serial number");
        return -1;
    }
    const size_t len = std::strlen(serial);
    if (len > 0 && serial[len - 1] == '\n') serial[len - 1] = '\0';
    if (std::strlen(serial) > static_cast<size_t>(kSerialMax)) {
        // More than a serial number holds: not one to hand out cut.
        std::memset(buf, 0, static_cast<size_t>(buflen));
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return Deliver(serial, buf, buflen);
}
