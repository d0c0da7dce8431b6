/*
 * Lists the valid service files of the base directory and moves the invalid ones out of it. A name
 * ending in .cfg is joined to the directory and run through ZARNServiceCfgValidate; a path that
 * passes goes onto the caller's list, one that fails is renamed into the error directory. The
 * caller gets full paths, not service names, and the call can change the disk.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service_internal.h"

namespace {

bool EndsWithCfg(const char *name)
{
    size_t n = std::strlen(name);
    // The length test keeps name + n - 4 from pointing before the string.
    return n >= 4 && std::strcmp(name + n - 4, ".cfg") == 0;
}

} // namespace

namespace zarn::svc {

int CfgEnum(const Layout &l, SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    UniqueSzList names(ZARNLIBCSzListAlloc(1024));
    if (!names) return -1;
    if (ZARNLIBCFileEnumDir(l.base_dir, nullptr, zarn::InOutParam(names), 0x80) < 0) return -1;

    for (int i = 0; i < ListCount(names.get()); ++i) {
        const char *name = ZARNLIBCSzListGet(names.get(), i);
        if (name == nullptr || !EndsWithCfg(name)) continue;
        char path[255];
        int n = std::snprintf(path, sizeof path, "%s/%s", l.base_dir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue; // a cut name would be another file
        if (ZARNServiceCfgValidate(path) == 0) {
            // Paths pushed before a failure stay on the list.
            if (ZARNLIBCSzListPush(list, path) < 0) return -1;
            continue;
        }
        // A failed mkdir is only logged and the move still tried, as the directory may be there
        // already.
        if (::mkdir(l.error_dir, 0755) != 0) {
            int e = errno;
            ZARN_LOG("Failed to mkdir [%s] errno=%d/%m", l.error_dir, e);
        }
        char moved[kPathMax];
        n = std::snprintf(moved, sizeof moved, "%s/%s", l.error_dir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof moved) continue;
        // A file that cannot be moved stays where it is, off the list, and the loop goes on.
        if (::rename(path, moved) != 0) {
            int e = errno;
            ZARN_LOG("Failed to move file [%s] to [%s] errno=%d/%m", path, moved, e);
        }
    }
    return 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgEnum(SzList **ppList)
{
    return zarn::svc::CfgEnum(zarn::svc::ApplianceLayout(), ppList);
}
