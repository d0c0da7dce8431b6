// The marker-file answer of the configuration flags (conf_internal.h).
#include "conf_internal.h"

namespace zarn::conf {

int MarkedAnswer(const char *yesMarker, const char *noMarker, const char *conf, const char *key,
                 const char **touchFailed)
{
    *touchFailed = nullptr;
    // /tmp is open to every user: a marker counts only as root's regular file.
    if (zarn::TrustedMarker(yesMarker)) return 1;
    if (zarn::TrustedMarker(noMarker)) return 0;
    int yes = ZARNLIBCFileCheckKeyValue(conf, key, "yes", 0) == 1 ? 1 : 0;
    const char *marker = yes ? yesMarker : noMarker;
    if (ZARNLIBCFileTouch(marker) != 0) *touchFailed = marker;
    return yes;
}

} // namespace zarn::conf
