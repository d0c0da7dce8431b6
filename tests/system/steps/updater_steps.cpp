// updater_steps [-v volume] [-r] [-e] STEP...
//
// Runs updater steps in order from the current directory (the update
// directory) and prints "STEP=RESULT" for each. Steps: mount, umount, init,
// backup, install, restore, verify[:DIR], remove:NAME, bios, rollback,
// semval (the boot-device semaphore's value as this process sees it).
// -r small update, -e eMMC boot. The exit status is 0 once all steps ran.
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "updater_base.h"
#include "updater_bios.h"
#include "updater_bootpatch.h"
#include "updater_paths.h"
#include "zarn/hardware.h"

int main(int argc, char **argv)
{
    std::snprintf(gUpdt.volume, sizeof gUpdt.volume, "%s", "/volume1");
    if (!::getcwd(gUpdt.update_dir, sizeof gUpdt.update_dir)) return 2;
    int opt;
    while ((opt = ::getopt(argc, argv, "v:re")) != -1) {
        switch (opt) {
        case 'v': std::snprintf(gUpdt.volume, sizeof gUpdt.volume, "%s", optarg); break;
        case 'r': gUpdt.small = 1; break;
        case 'e': gUpdt.emmc_boot = 1; break;
        default: return 2;
        }
    }
    UPDTImageRow t[UPDT_IMAGE_ROWS];
    const int n = UPDTImageTableCopy(t);
    for (int i = optind; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string arg = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        int r;
        if (step == "mount") r = ZARNBootPartitionMount();
        else if (step == "umount") r = ZARNBootPartitionUmount();
        else if (step == "init") r = ZARNBootInitPatch(t, n);
        else if (step == "backup") r = UPDTBootBackupPatch(t, n);
        else if (step == "install") r = UPDTBootInstallPatch(t, n, gUpdt.small);
        else if (step == "restore") r = UPDTBootRestorePatch(t, n);
        else if (step.starts_with("verify")) r = ZARNBootVerifyPatch(arg.empty() ? UPDT_BOOT_MOUNT : arg.c_str());
        else if (step.starts_with("remove:")) r = UPDTBootFileRemove(arg.c_str());
        else if (step == "bios") r = UPDTBiosUpgrade();
        else if (step == "rollback") r = UPDTBiosRollBack();
        else if (step == "semval") r = semctl(semget(ZARN_BOOT_SEM_KEY, 1, 0), 0, GETVAL);
        else return 2;
        std::printf("%s=%d\n", step.c_str(), r);
        std::fflush(stdout);
    }
    return 0;
}
