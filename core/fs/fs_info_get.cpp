#include <cstdlib>

#include "core_internal.h"

extern "C" int ZARNFSInfoGet(const char *path, FS_INFO **info)
{
    if (!path || !info) {
        ZARN_LOG("bad parameter");
        return -1;
    }
    SzList *list = ZARNLIBCSzListAlloc(1024);
    if (!list || ZARNLIBCSzListPush(&list, path) < 0) {
        ZARNLIBCSzListFree(list);
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    FS_INFO **slots = nullptr;
    FSInfoGetAll(list, &slots);
    ZARNLIBCSzListFree(list);
    if (!slots) {
        ZARN_LOG("FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *info = slots[0];
    std::free(slots);
    return *info ? 1 : 0;
}
