// The kernel's I/O-priority calls and the process's OOM files.
#ifndef ZARN_HA_PRIORITY_INTERNAL_H
#define ZARN_HA_PRIORITY_INTERNAL_H

namespace zarn::ha {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr const char kOomScoreAdj[] = "/proc/self/oom_score_adj";
constexpr const char kOomAdj[] = "/proc/self/oom_adj";

} // namespace zarn::ha

#endif
