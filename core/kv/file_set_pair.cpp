#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileSetPair(const char *path, SzHash *pairs, const char *format)
{
    if (!pairs) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!zarn::kv::WritablePairs(pairs)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!path) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    struct stat st {};
    const struct stat *keep = nullptr;
    bool exposed = false;
    zarn::UniqueFd old(zarn::kv::OpenRewriteSource(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, exposed));
    if (const int err = zarn::kv::KeptAttributes(old.get(), st, keep)) {
        ZARN_ERR(err);
        return -1;
    }
    old.reset();
    // Written whole beside the file and renamed over it: a failure keeps the
    // old one. As a "w" open would leave it: the file there keeps its owner
    // and mode, a new one is the caller's, of the new-file mode less the umask.
    zarn::FreshFile tmp;
    if (!tmp.Create(path, zarn::kv::RewriteMode(keep)) || !tmp.stream()) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    // The hash writer judges the format before its first line (0x0d00).
    if (ZARNLIBCSzHashWriteFile(tmp.stream(), nullptr, pairs, format) != 0) return -1;
    if (const int err = tmp.Install(path, keep, exposed ? zarn::kFreshReplaceAny : 0, ZARN_HERE)) {
        ZARN_ERR(err);
        return -1;
    }
    return 0;
}
