// Runs one updater step named on the command line, in the current directory
// (the update directory), and prints its result as "result=N".
//   factory-items | factory-update [group] | factory-verify MASK | factory-group
//   stage VOLUME EXTRACT EXTRACTSIZE PACKAGES INDEXDB IMG   (sizes in KB)
//   stage-null VOLUME | volume-clean VOLUME
//   line DIR NAME           the manifest line of DIR/NAME
//   verify DIR              the check of DIR against its manifest
//   lock                    the boot-device lock's value
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_base.h"
#include "updater_factory.h"
#include "updater_stage.h"
#include "zarn/hardware.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: zarn_step_driver STEP [ARGS]\n");
    return 64;
}

int Print(int result)
{
    std::printf("result=%d\n", result);
    return 0;
}

void TakeUpdateDirectory()
{
    if (!::getcwd(gUpdt.update_dir, sizeof gUpdt.update_dir)) std::exit(65);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    const std::string step = argv[1];
    std::snprintf(gUpdt.volume, sizeof gUpdt.volume, "%s", "/volume1");
    TakeUpdateDirectory();

    if (step == "factory-items") return Print(UPDTFactoryItemsUpdate());
    if (step == "factory-update") {
        gUpdt.group = argc > 2 && std::strcmp(argv[2], "group") == 0;
        int abort_flag = -1;
        int r = UPDTFactoryUpdate(&abort_flag);
        std::printf("abort=%d\n", abort_flag);
        return Print(r);
    }
    if (step == "factory-verify" && argc > 2) {
        if (ZARNFactoryPartitionMount() != 0) return 66;
        int r = ZARNFactoryVerifyPatch(std::atoi(argv[2]));
        ZARNFactoryPartitionUmount();
        return Print(r);
    }
    if (step == "factory-group") return Print(UPDTFactoryGroupCopy());
    if ((step == "stage" && argc > 7) || ((step == "stage-null" || step == "volume-clean") && argc > 2)) {
        std::snprintf(gUpdt.volume, sizeof gUpdt.volume, "%s", argv[2]);
        if (step == "volume-clean") return Print(UPDTVolumeClean());
        if (step == "stage-null") return Print(UPDTArchiveStage(nullptr, 0));
        UPDTPatchInfo info{};
        info.extractsize = std::atoll(argv[4]);
        info.packageextractsize = std::atoll(argv[5]);
        info.indexdbextractsize = std::atoll(argv[6]);
        info.zarnhdpackimgextractsize = std::atoll(argv[7]);
        return Print(UPDTArchiveStage(&info, std::atoi(argv[3])));
    }
    if (step == "verify" && argc > 2) return Print(ZARNCksumCheckDir(argv[2]));
    if (step == "line" && argc > 3) {
        char line[1024];
        int r = ZARNCksumLineMake(argv[2], argv[3], line, sizeof line);
        if (r != 0) return Print(r);
        std::fputs(line, stdout);
        return 0;
    }
    if (step == "lock") {
        int id = -1;
        if (!ZARNBootSemGet(&id)) return 66;
        return Print(semctl(id, 0, GETVAL));
    }
    return Usage();
}
