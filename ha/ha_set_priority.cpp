#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "ha_internal.h"
#include "ha_priority_internal.h"

namespace {

bool WriteInt(const char *path, int value)
{
    zarn::UniqueFile f(std::fopen(path, "we"));
    if (!f) return false;
    const bool put = std::fprintf(f.get(), "%d\n", value) > 0;
    return f.close() == 0 && put;
}

} // namespace

namespace zarn::ha {

PriorityRaise::PriorityRaise()
{
    if (HACheckIfChangePriority() != 1) return;
    if (HAGetPriority(&saved_.nice, &saved_.ioprio, &saved_.oom_score_adj, &saved_.oom_adj) != 1) return;
    HASetPriority(-15, 1 << kIoprioClassShift, -900, -13);
    raised_ = true;
}

PriorityRaise::~PriorityRaise()
{
    if (raised_) HASetPriority(saved_.nice, saved_.ioprio, saved_.oom_score_adj, saved_.oom_adj);
}

} // namespace zarn::ha

// An I/O priority without a class is set as it is: the kernel takes class
// none back, so a restore leaves the process as it was.
void HASetPriority(int nice, int ioprio, int oom_score_adj, int oom_adj)
{
    (void)::setpriority(PRIO_PROCESS, 0, nice);
    if (::syscall(SYS_ioprio_set, zarn::ha::kIoprioWhoProcess, ::getpid(), ioprio) != 0 &&
        (ioprio >> zarn::ha::kIoprioClassShift) == 0)
        (void)::syscall(SYS_ioprio_set, zarn::ha::kIoprioWhoProcess, ::getpid(), 0); // no class takes no level
    if (oom_score_adj != HA_PRIORITY_UNSET) {
        if (WriteInt(zarn::ha::kOomScoreAdj, oom_score_adj)) return;
    } else {
        ZARN_ERR(ZARN_E_BAD_PARAM);
    }
    if (oom_adj != HA_PRIORITY_UNSET && WriteInt(zarn::ha::kOomAdj, oom_adj)) return;
    ZARN_ERR(ZARN_E_WRITE);
}
