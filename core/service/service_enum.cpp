/*
 * Turns the paths from CfgEnum into service names and pushes them onto the caller's list. Each
 * name is the part after the last slash without its last four characters: "/a/web.cfg" gives
 * "web".
 */
#include <cstring>

#include "service_internal.h"

namespace zarn::svc {

int ServiceEnum(const Layout &l, SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    UniqueSzList paths(ZARNLIBCSzListAlloc(512));
    if (!paths) return -1;
    if (CfgEnum(l, zarn::InOutParam(paths)) < 0) return -1;

    for (int i = 0; i < ListCount(paths.get()); ++i) {
        const char *path = ZARNLIBCSzListGet(paths.get(), i);
        if (path == nullptr) continue;
        const char *slash = std::strrchr(path, '/');
        const char *file = slash ? slash + 1 : path;
        size_t len = std::strlen(file);
        // len is unsigned: without this, taking 4 from a shorter length would wrap to a huge
        // value.
        if (len < 4) continue;
        char name[255];
        len -= 4; // ".cfg"
        // Leaves a byte for the NUL: names up to 254 characters pass, longer ones are skipped
        // without an error.
        if (len >= sizeof name) continue;
        std::memcpy(name, file, len);
        name[len] = '\0';
        if (ZARNLIBCSzListPush(list, name) < 0) return -1;
    }
    return 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceEnum(SzList **ppList)
{
    return zarn::svc::ServiceEnum(zarn::svc::ApplianceLayout(), ppList);
}
