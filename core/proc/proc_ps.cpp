/*
 * Finds the processes that ZARNLIBCProcNameMatch accepts by walking the numeric directories of
 * /proc. With pids null it is only a test, which stops at the first match and returns 1; otherwise
 * it stores up to max pids and returns their number.
 */
#include "core_internal.h"

namespace {

// The first 7 characters as a decimal pid; 0 when they are not one.
pid_t PidOf(const char *name)
{
    long v = 0;
    int i = 0;
    for (; i < 7 && name[i]; ++i) {
        // One other character refuses the whole name: "12a" gives 0, not 12.
        if (name[i] < '0' || name[i] > '9') return 0;
        v = v * 10 + (name[i] - '0');
    }
    return i == 0 ? 0 : static_cast<pid_t>(v);
}

} // namespace

extern "C" int ZARNLIBCProcPs(const char *name, int *pids, int max)
{
    if (!name || (pids && max < 1)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        ZARN_LOG("Bad parameters");
        return -1;
    }
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(4096));
    if (!list) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        ZARN_LOG("Fail to allocate list");
        return -1;
    }
    if (ZARNLIBCFileEnumDir("/proc", nullptr, zarn::InOutParam(list), ZARN_ENUM_DIRS) < 0) {
        ZARN_LOG("Fail to enum /proc");
        return -1;
    }
    // Outside a container, processes inside one are not ours to count.
    const bool skipDocker = ZARNLIBCProcNotInDocker(1) == 1;
    int found = 0;
    for (int i = 0; i < list->count; ++i) {
        pid_t pid = PidOf(ZARNLIBCSzListGet(list.get(), i));
        if (pid <= 0) continue;
        // A process that ended since the listing has no cgroup file, which counts as in docker,
        // and is passed over.
        if (skipDocker && !ZARNLIBCProcNotInDocker(pid)) continue;
        if (!ZARNLIBCProcNameMatch(pid, name)) continue;
        if (!pids) return 1;
        pids[found++] = pid;
        if (found >= max) break;
    }
    return found;
}
