/*
 * Reads a volume's attribute number from an extended attribute on the root of the volume that
 * holds path. Where the location is not checked or no value can be read, the answer is 1 with
 * success. Failure to find the root leaves *attr untouched, while text that is no number returns
 * -1 with *attr at 1.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core_internal.h"
#include "volume_internal.h"

extern "C" int ZARNVolumeAttributeGet(const char *path, int *attr)
{
    if (!path || !attr) {
        ZARN_LOG("Bad Parameter.");
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    VolumeRoot root;
    if (ZARNVolumeRootPathGet(path, &root) != 0) return -1;

    *attr = 1;
    if (root.type != ZARN_VOL_LOC_INTERNAL && root.type != ZARN_VOL_LOC_EUNIT) {
        ZARN_LOG_AT(LOG_INFO, "Device location[%d] of path[%s] is not internal, so it wouldn't check volume attribute on it",
                    root.type, path);
        return 0;
    }
    char value[1024 + 1];
    ssize_t n = ::getxattr(root.root, ZARN_VOLUME_ATTR_XATTR, value, sizeof value - 1);
    if (n < 0) {
        if (errno != ENODATA)
            ZARN_LOG_AT(LOG_INFO, "Failed to get xattr[%s] on path[%s], errno:[%d]", ZARN_VOLUME_ATTR_XATTR, root.root,
                        errno);
        return 0;
    }
    // An empty value keeps the default, and value[n - 1] below needs at least one byte.
    if (n == 0) return 0;
    // Decimal text and one terminating byte; a value stored without the
    // terminator keeps its last digit.
    value[n] = '\0';
    // "12" followed by a newline loses the newline; plain "12" stays whole.
    if (value[n - 1] < '0' || value[n - 1] > '9') value[n - 1] = '\0';
    int v = 0;
    if (std::sscanf(value, "%d", &v) != 1) {
        ZARN_LOG("Failed to read formatted data from string, errno:[%d], szValue:[%s]", errno, value);
        return -1;
    }
    *attr = v;
    return 0;
}
