#include "trust_internal.h"

extern "C" int ZARNLIBCTrustedMarker(const char *path)
{
    if (!path) return 0;
    const int saved = errno;
    struct stat st{};
    const zarn::UniqueFd fd(zarn::trust::OpenAndStat(path, O_RDONLY, st));
    errno = saved;
    return fd && zarn::trust::OwnersOwn(st, 0) ? 1 : 0;
}
