/*
 * Reads the calling process's nice value, I/O priority and OOM setting, which PriorityRaise saves
 * and later hands to HASetPriority.
 */
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "ha_internal.h"
#include "ha_priority_internal.h"

namespace {

bool ReadInt(const char *path, int *out)
{
    zarn::UniqueFile f(std::fopen(path, "re"));
    return f && std::fscanf(f.get(), "%d", out) == 1;
}

} // namespace

int HAGetPriority(int *nice, int *ioprio, int *oom_score_adj, int *oom_adj)
{
    if (!nice || !ioprio || !oom_score_adj || !oom_adj) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    *nice = ::getpriority(PRIO_PROCESS, 0);
    *ioprio = static_cast<int>(::syscall(SYS_ioprio_get, zarn::ha::kIoprioWhoProcess, ::getpid()));
    // One OOM file is enough: after this success *oom_adj keeps the caller's value,
    // HA_PRIORITY_UNSET in PriorityRaise, which HASetPriority does not write.
    if (ReadInt(zarn::ha::kOomScoreAdj, oom_score_adj)) return 1;
    if (ReadInt(zarn::ha::kOomAdj, oom_adj)) return 1;
    ZARN_ERR(ZARN_E_READ);
    return 0;
}
