/*
 * Delivers a serial number from the cluster configuration or, when that holds none, from the
 * kernel's file for the same kind. The configuration comes first, so the kernel's number is only a
 * fallback.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "zarn/serial_text.h"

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
    // An empty value counts as missing, just like a failed query.
    if (HAConfGet(type, 0, value, sizeof value) == 0 && value[0]) return zarn::SerialTextDeliver(value, buf, buflen);
    HA_ERR_LOG("Failed to get HA serial number from conf.");
    bool unreadable = false;
    const int rc =
        zarn::SerialTextRead(kind == 0 ? HA_KERNEL_SERIAL : HA_KERNEL_CUSTOM_SERIAL, buf, buflen, 0, &unreadable);
    if (unreadable) HA_ERR_LOG("Failed to get serial number");
    return rc;
}
