#include <cstdio>
#include <cstring>

#include "core_internal.h"
#include "volume_internal.h"

namespace {

// The root printed into its 128-byte field; a root that does not fit is
// refused rather than cut.
template <typename... Args> int Put(VolumeRoot *out, int type, const char *fmt, Args... args)
{
    char root[sizeof out->root];
    int n = std::snprintf(root, sizeof root, fmt, args...);
    if (n < 0 || static_cast<size_t>(n) >= sizeof root) {
        ZARN_ERR(ZARN_E_PATH_LONG);
        return -1;
    }
    std::memcpy(out->root, root, static_cast<size_t>(n) + 1);
    out->type = type;
    return 0;
}

bool StartsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The common roots "/volume<n>" and "/volumeX<n>" without the scanner, which
// would decide the same: plain digits (few enough to fit an int) after the
// prefix, not followed by a snapshot's '.' for "/volume". 0 done, -1 left
// to the patterns.
int PlainVolume(const char *path, VolumeRoot *out)
{
    if (std::strncmp(path, "/volume", 7) != 0) return -1;
    const char *p = path + 7;
    const bool eunit = *p == 'X';
    if (eunit) ++p;
    int n = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (digits == 9) return -1;
        n = n * 10 + (*p - '0');
    }
    if (digits == 0 || (!eunit && *p == '.')) return -1;
    return eunit ? Put(out, ZARN_VOL_LOC_EUNIT, "%s%d", "/volumeX", n)
                 : Put(out, ZARN_VOL_LOC_INTERNAL, "%s%d", "/volume", n);
}

} // namespace

namespace zarn::volume {

// Only the conversions decide: the text after a number is not checked.
int RootPathByPatterns(const char *path, VolumeRoot *out)
{
    int n = 0, a = 0, b = 0;
    char part[4096];

    if (std::sscanf(path, "/volume%d.snap_%d/%*s", &n, &a) == 2)
        return Put(out, ZARN_VOL_LOC_INTERNAL, "%s%d.snap_%d", "/volume", n, a);
    if (std::sscanf(path, "/volume%d/%*s", &n) == 1) return Put(out, ZARN_VOL_LOC_INTERNAL, "%s%d", "/volume", n);
    if (std::sscanf(path, "/volumeGluster%d/%*s", &n) == 1)
        return Put(out, ZARN_VOL_LOC_GLUSTER, "%s%d", "/volumeGluster", n);
    if (std::sscanf(path, "/volumeX%d/%*s", &n) == 1) return Put(out, ZARN_VOL_LOC_EUNIT, "%s%d", "/volumeX", n);
    if (std::sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &n, &a, &b) == 3)
        return Put(out, ZARN_VOL_LOC_USB, "%s%d/%s%d-%d", "/volumeUSB", n, "usbshare", a, b);
    if (std::sscanf(path, "/volumeUSB%d/%4095[^/]*/%*s", &n, part) == 2 && StartsWith(part, "usbshare"))
        return Put(out, ZARN_VOL_LOC_USB, "%s%d/%s", "/volumeUSB", n, part);
    if (std::sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &n, &a, &b) == 3)
        return Put(out, ZARN_VOL_LOC_ESATA, "%s%d/%s%d-%d", "/volumeSATA", n, "satashare", a, b);
    if (std::sscanf(path, "/volumeSATA%d/%4095[^/]*/%*s", &n, part) == 2 && std::strcmp(part, "satashare") == 0)
        return Put(out, ZARN_VOL_LOC_ESATA, "%s%d/%s", "/volumeSATA", n, "satashare");
    if (StartsWith(path, "/volumeSATA/satashare")) {
        if (std::sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2)
            return Put(out, ZARN_VOL_LOC_ESATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
        return Put(out, ZARN_VOL_LOC_ESATA, "%s/%s", "/volumeSATA", "satashare");
    }
    return -1;
}

} // namespace zarn::volume

extern "C" int ZARNVolumeRootPathGet(const char *path, VolumeRoot *out)
{
    if (!path || !out) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (PlainVolume(path, out) == 0) return 0;
    return zarn::volume::RootPathByPatterns(path, out);
}
