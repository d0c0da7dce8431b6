#include "trust_internal.h"

extern "C" int ZARNLIBCStatusFileOpen(const char *path, mode_t mode)
{
    if (!path || !*path) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // The caller's own regular file is kept, so that a reader holding it
    // open goes on seeing what is written. Nothing else is written through.
    struct stat st{};
    bool shared = true;
    zarn::UniqueFd fd(zarn::trust::OpenAndStatIn(path, O_RDWR, st, ::geteuid(), shared));
    if (fd && zarn::trust::OwnersOwn(st, ::geteuid(), shared) && zarn::trust::Blocking(fd.get())) return fd.release();
    fd.reset();
    zarn::FreshFile fresh;
    if (!fresh.Create(path, mode)) {
        ZARN_LOG("failed to create a file beside %s [%m]", path);
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    if (!fresh.Commit(path, zarn::kFreshReplaceAny, ZARN_HERE)) {
        ZARN_LOG("failed to replace %s [%m]", path);
        ZARN_ERR(ZARN_E_RENAME);
        return -1;
    }
    return fresh.Release().release();
}
