/*
 * Measures the space left for unprivileged users; 0 stands for a failure as well as for a full
 * file system.
 */
#include <sys/statfs.h>

#include "core_internal.h"

extern "C" uint64_t ZARNFSGetFsAvailSize(const char *path)
{
    if (!path) {
        ZARN_LOG_FN_BARE(ZARN_SRC, "bad parameter");
        return 0;
    }
    struct statfs st{};
    if (statfs(path, &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
}
