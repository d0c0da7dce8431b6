/*
 * Judges by the first line of the cgroup file alone; 0 also when it cannot be read, as for an
 * ended process.
 */
#include <cstdio>
#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCProcNotInDocker(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cgroup", static_cast<int>(pid));
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) return 0;
    char line[512];
    if (!std::fgets(line, sizeof line, f.get())) return 0;
    return std::strstr(line, "docker") ? 0 : 1;
}
