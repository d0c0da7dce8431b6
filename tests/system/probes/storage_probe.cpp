// Run inside the appliance sandbox: calls one checksum-manifest or
// system-partition function and prints what it returned, so that system
// tests drive the functions against the appliance's fixed paths and tools.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_base.h"
#include "updater_migration.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_util.h"
#include "zarn/hardware.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: storage_probe check DIR [strict] | line DIR NAME | sample PATH OFFSET |\n"
                         "  mount DEV [umount] | umount PATH [net] | filelist DIR | backup [net]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    auto arg = [&](int i) { return i < argc ? argv[i] : nullptr; };

    if (cmd == "check" && argc >= 3) {
        std::printf("0x%04x\n", argc > 3 ? CksumCheckDirEx(argv[2], 1) : ZARNCksumCheckDir(argv[2]));
        return 0;
    }
    if (cmd == "line" && argc == 4) {
        char line[1024];
        int rc = ZARNCksumLineMake(argv[2], argv[3], line, sizeof line);
        if (rc) std::printf("error 0x%04x\n", rc);
        else std::fputs(line, stdout);
        return 0;
    }
    if (cmd == "sample" && argc == 4) {
        std::int64_t offset = std::strtoll(argv[3], nullptr, 10), sum = 0, size = 0;
        int rc = ZARNCksumSampleSum(argv[2], &offset, &sum, &size);
        std::printf("0x%04x %" PRId64 " %" PRId64 " %" PRId64 "\n", rc, offset, sum, size);
        return 0;
    }
    if (cmd == "mount" && argc >= 3) {
        // Mount, then unmount in the same run when asked: the unmount only
        // undoes what this run mounted.
        int rc = UPDTRootMount(argv[2]);
        std::printf("mount %d\n", rc);
        if (arg(3) && std::strcmp(arg(3), "umount") == 0) std::printf("umount %d\n", UPDTUnmount(UPDT_ROOT_MOUNT));
        return 0;
    }
    if (cmd == "umount" && argc >= 3) {
        gUpdt.network_install = arg(3) != nullptr;
        std::printf("umount %d\n", UPDTUnmount(argv[2]));
        return 0;
    }
    if (cmd == "filelist" && argc == 3) {
        char names[UPDT_PATCH_NAMES_MAX][UPDT_PATCH_NAME_SIZE];
        int count = -1;
        int rc = UPDTPatchFileList(argv[2], names, sizeof names, &count);
        std::printf("rc %d count %d\n", rc, count);
        for (int i = 0; i < count; ++i) std::printf("%s\n", names[i]);
        return 0;
    }
    if (cmd == "backup") {
        gUpdt.network_install = arg(2) != nullptr;
        std::printf("backup %d\n", UPDTMigrationBackup());
        return 0;
    }
    return Usage();
}
