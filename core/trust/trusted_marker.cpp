/*
 * Answers 1 only for root's own regular file that nobody else may write; errors give 0.
 */
#include "trust_internal.h"

extern "C" int ZARNLIBCTrustedMarker(const char *path)
{
    if (!path) return 0;
    const int saved = errno;
    struct stat st{};
    bool shared = true;
    const zarn::UniqueFd fd(zarn::trust::OpenAndStatIn(path, O_RDONLY, st, 0, shared));
    errno = saved;
    return fd && zarn::trust::OwnersOwn(st, 0, shared) ? 1 : 0;
}
