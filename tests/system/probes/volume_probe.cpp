// Run inside the appliance sandbox: calls one volume or cluster-storage
// function against the appliance's fixed files and prints its results.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zarn/core.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: volume_probe voltab | volinfo FIRST FLAGS | volall FIRST MASK FLAGS |\n"
                         "  attr PATH | brick PATH | gluster\n");
    return 2;
}

// Only walks the list, which the caller still owns and must free. An empty list prints nothing,
// leaving the code line as the sole output.
void PrintVolumes(const VolumeInfo *v)
{
    for (; v; v = v->next)
        std::printf("%d %d %d %d %s %d %s %" PRIu64 " %" PRIu64 " %d\n", v->number, v->type, v->container, v->fs_type,
                    v->dev_path, v->has_fs, v->mount_path, v->avail_bytes, v->total_bytes, v->writable);
}

// Gives the same answer for every row without looking at it, so the handler itself filters nothing
// out of the enumeration.
int KeepAll(VolumeTabRow *, void *) { return ZARN_VOLTAB_KEEP; }

} // namespace

// Library failures show in the printed codes, not in the exit status, which is 0 for a known
// command and 2 for a wrong command line.
int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "voltab") {
        VolumeTabRow *rows = nullptr;
        VolumeTabHandler h{KeepAll, nullptr};
        int rc = ZARNVolumeTableEnum(&rows, &h);
        // The error code is read right after the enumeration, before the list is printed and
        // freed, so that it belongs to that call.
        std::printf("rc %d code 0x%04x\n", rc, ZARNLIBCErrorCodeGet());
        for (VolumeTabRow *r = rows; r; r = r->next)
            std::printf("%s %s %d %d %d %d\n", r->dev_path, r->mount_path, r->status, r->task, r->location,
                        r->container);
        ZARNVolumeTabRowListFree(rows);
        return 0;
    }
    if (cmd == "volinfo" && argc == 4) {
        // atoi reads decimal only, so flags must be given that way: 16 works, while 0x10 would be
        // taken as 0.
        VolumeInfo *v = ZARNVolumeMountVolInfoEnum(std::atoi(argv[2]), std::atoi(argv[3]));
        std::printf("code 0x%04x\n", ZARNLIBCErrorCodeGet());
        PrintVolumes(v);
        ZARNVolumeInfoListFree(v);
        return 0;
    }
    if (cmd == "volall" && argc == 5) {
        VolumeInfo *v = ZARNVolumeMountVolAllEnum(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
        std::printf("code 0x%04x\n", ZARNLIBCErrorCodeGet());
        PrintVolumes(v);
        ZARNVolumeInfoListFree(v);
        return 0;
    }
    if (cmd == "attr" && argc == 3) {
        // A starting value of -9 makes it visible in the output whether the call stored an
        // attribute.
        int attr = -9;
        int rc = ZARNVolumeAttributeGet(argv[2], &attr);
        std::printf("%d %d\n", rc, attr);
        return 0;
    }
    if (cmd == "brick" && argc == 3) {
        std::printf("%d\n", ZARNVolumeIsUsedByGlusterfs(argv[2]));
        return 0;
    }
    if (cmd == "gluster") {
        // Starts as an empty string so that there is something valid to print if the call leaves
        // the buffer alone.
        char id[64] = "";
        int idrc = ZARNGlusterIdGet(id, sizeof id);
        std::printf("role %d storage %d id %d %s code 0x%04x\n", ZARNGlusterRoleGet(), ZARNGlusterIsStorageNode(),
                    idrc, id, ZARNLIBCErrorCodeGet());
        return 0;
    }
    return Usage();
}
