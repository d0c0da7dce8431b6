/*
 * Lists the SCSI host directory, makes one raw record for each host that loads, and lets
 * EboxHostInfoMerge assemble the raw records into units. The result is the number of units, or -1
 * when the directory cannot be opened.
 */
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ebox/ebox_internal.h"
#include "zarn/no_throw.h"

namespace {

int Body(EboxHost **list)
{
    if (!list) return -1;
    std::vector<std::string> names;
    {
        zarn::UniqueDir dir(opendir(ZARN_EBOX_SCSI_HOST_DIR));
        if (!dir) return -1;
        while (const dirent *e = readdir(dir.get())) names.emplace_back(e->d_name, strnlen(e->d_name, 255));
    }
    // Byte order: host10 comes before host2.
    std::sort(names.begin(), names.end());
    // New records go behind whatever the caller's list already holds, and the merge takes in both.
    EboxHost **end = list;
    while (*end) end = &(*end)->next;
    for (const std::string &name : names) {
        if (name.compare(0, 4, "host") != 0) continue;
        auto *h = static_cast<EboxHost *>(std::calloc(1, sizeof(EboxHost)));
        if (!h) continue;
        if (!EboxHostInit(name.c_str(), h)) {
            // A host that fails to load is skipped, and freeing goes through the list function
            // because the load may already have allocated a device list.
            EboxHostListFree(h);
            continue;
        }
        h->next = nullptr;
        *end = h;
        end = &h->next;
    }
    EboxHost *units = EboxHostInfoMerge(*list);
    // The raw records stay in *list here, so the caller has to free the list even when the result
    // is 0.
    if (!units) return 0;
    EboxHostListFree(*list);
    *list = units;
    int n = 0;
    for (EboxHost *u = units; u; u = u->next) ++n;
    return n;
}

} // namespace

extern "C" int EboxHostEnum(EboxHost **list)
{
    return ZARN_NO_THROW(-1, [&] { return Body(list); });
}
