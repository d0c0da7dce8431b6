#include <cstdlib>

#include "core_internal.h"
#include "proc_internal.h"

extern "C" int ZARNLIBCPclose(FILE *stream)
{
    if (!stream) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueMalloc<PopenEntry> node;
    ZARNLIBCPopenListLock();
    for (PopenEntry **link = &zarn::proc::g_popen_list; *link; link = &(*link)->next) {
        if ((*link)->stream == stream) {
            node.reset(*link);
            *link = node->next;
            break;
        }
    }
    ZARNLIBCPopenListUnlock();
    if (!node) {
        ZARN_ERR(ZARN_E_WAIT);
        return -1;
    }
    // Closed outside the spin lock: a flush into a slow reader may block.
    std::fclose(stream);
    int status = 0;
    // A lost status (ECHILD) is no success.
    if (zarn::proc::WaitChild(node->pid, &status) < 0) {
        ZARN_ERR(ZARN_E_WAIT);
        return -1;
    }
    return status;
}
