// Firmware flash image: staged as "bios.ROM" on the boot partition for the
// boot-time flash tool, with RC power switched on for the flash where needed.
#include "updater_bios.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_models.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

constexpr const char kImage[] = "bios.ROM";
constexpr const char kImageR2[] = "bios_r2.ROM";
// Written beside the image and renamed over it once complete.
constexpr const char kImageTmp[] = ".bios.ROM.tmp";
constexpr const char kRcPowerMarker[] = "/var/.updater_enable_rcpower";
constexpr const char kRcPowerConf[] = "/etc/zarninfo.conf";
constexpr const char kRcPowerKey[] = "enableRCPower";

constexpr int kBoardTypeEarlyGate = 2;
constexpr int kEarlyGate = 2656;
constexpr int kLateGate = 3761;

int BuildGate(int board_type, const char *hw_version)
{
    if (std::strncmp(hw_version, kUpdtBiosLateGateModel, std::strlen(kUpdtBiosLateGateModel)) == 0) return kLateGate;
    return board_type == kBoardTypeEarlyGate ? kEarlyGate : kLateGate;
}

// Bytes free on the file system of path, or -1.
long long FreeBytes(const char *path)
{
    struct statvfs vfs;
    if (::statvfs(path, &vfs) != 0) return -1;
    return static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
}

// Whether a failed copy of image beside the staged image at target failed
// for lack of room that the staged image's removal gives: the copy needs
// the image's size and the file system's own blocks for it (a small part
// of it, 1/64 counts them generously).
bool RoomOnlyWithoutStaged(const char *image, const std::string &target)
{
    struct stat src, staged;
    if (::stat(image, &src) != 0 || ::lstat(target.c_str(), &staged) != 0 || !S_ISREG(staged.st_mode)) return false;
    const long long room = FreeBytes(UPDT_BOOT_MOUNT);
    if (room < 0) return false;
    const long long need = static_cast<long long>(src.st_size) + static_cast<long long>(src.st_size) / 64;
    const long long freed = static_cast<long long>(staged.st_blocks) * 512;
    return room < need && room + freed >= static_cast<long long>(src.st_size);
}

// The staged image must be complete or absent: the flash tool would write a
// half-copied one into the board.
int StageImage(const char *image)
{
    const std::string tmp = std::string(UPDT_BOOT_MOUNT) + "/" + kImageTmp;
    const std::string target = std::string(UPDT_BOOT_MOUNT) + "/" + kImage;
    int raw = UPDTFileInstall(image, target, tmp).raw();
    // A partition that holds one image only: the staged one, which the new
    // one replaces, goes first. A copy that fails then leaves none.
    if (raw != 0 && RoomOnlyWithoutStaged(image, target)) {
        ZARN_LOG("no room for %s beside the staged %s, removing it first", image, target.c_str());
        if (::unlink(target.c_str()) == 0) {
            UPDTSyncFs(UPDT_BOOT_MOUNT);
            raw = UPDTFileInstall(image, target, tmp).raw();
        }
    }
    if (raw != 0) {
        ZARN_LOG("Failed to move bios rom, Err[%d]", UPDTWaitStatus(raw).exit_status());
        return raw;
    }
    return 1;
}

void RcPowerOnForFlash()
{
    ZARN_LOG("Enable RC Power");
    char value[16] = "";
    if (ZARNLIBCFileGetKeyValue(kRcPowerConf, kRcPowerKey, value, sizeof value, 0) < 0) {
        ZARN_LOG("Failed to get RCPower status...");
        return;
    }
    if (std::strcmp(value, "no") != 0) return;
    ZARN_LOG("Set RCpower on");
    if (ZARNHwExternalControl(ZARN_HW_CTL_RCPOWER_ON, 0, nullptr, ZARN_HW_CTL_TYPE_RCPOWER) < 0) {
        ZARN_LOG("Failed to set RCPower to on");
        return;
    }
    if (ZARNLIBCFileTouch(kRcPowerMarker) != 0) ZARN_LOG("Fail to touch file for enable RCPower");
}

} // namespace

int UPDTBiosUpgrade(void)
{
    const char *image = kImage;
    char revision[4] = "";
    if (ZARNHwRevisionGet(revision, sizeof revision) != 0) {
        ZARN_LOG("find no hw revision file, assuming the first revision.");
    } else if (std::strcmp(revision, "r2") == 0) {
        if (!UPDTEntryExists(kImageR2)) {
            ZARN_LOG("BIOS upgrade needed file is not exist");
            return -1;
        }
        image = kImageR2;
    }
    if (!UPDTEntryExists(image)) {
        ZARN_LOG("Bios upgrade needed file does not existed");
        return -1;
    }

    char build[16] = "";
    if (UPDTRunningBuildRead(build, sizeof build) <= 0) {
        ZARN_LOG("Failed to get build number");
        return -1;
    }
    char hw_version[32] = "";
    if (ZARNHwVersionGet(hw_version, sizeof hw_version) != 0) {
        ZARN_LOG("Failed to get HW version");
        return -1;
    }
    zarn::UniqueFd bios(ZARNBiosDeviceOpen());
    if (!bios) {
        ZARN_LOG("Read zarnbios fail!");
        return -1;
    }
    const int board_type = ::ioctl(bios.get(), ZARN_BIOS_IOC_BOARD_TYPE, nullptr);
    if (BuildGate(board_type, hw_version) <= std::atoi(build)) {
        ZARN_LOG("BIOS is up to date");
        return 0;
    }
    UPDTScopedMount boot(UPDTScopedMount::kBoot);
    if (!boot.Mount()) {
        ZARN_LOG("Failed to mount boot partition");
        return -1;
    }

    const int result = StageImage(image);
    ZARN_LOG("Current HW Revision=%s", revision);
    // RC power is switched on for a flash only: with no image staged there
    // is none, and nothing would switch it off again.
    if (result == 1 && board_type != kBoardTypeEarlyGate) RcPowerOnForFlash();
    if (boot.Release() != 0)
        ZARN_LOG("Failed to unlock boot partition");
    else if (result == 1)
        ZARN_LOG("BIOS upgrade finished!");
    return result;
}

int UPDTBiosUpgradeWrapper(void) { return UPDTBiosUpgrade(); }

int UPDTBiosRollBack(void)
{
    int result = 1;
    ZARN_LOG("Recover the RCpower setting");
    // Only an RC power that this updater switched on is switched off again;
    // without the marker there is nothing to recover.
    if (UPDTEntryExists(kRcPowerMarker)) {
        char value[16] = "";
        if (ZARNLIBCFileGetKeyValue(kRcPowerConf, kRcPowerKey, value, sizeof value, 0) < 0) {
            ZARN_LOG("Failed to get RCPower status...");
            result = 0;
        } else if (std::strcmp(value, "no") == 0 &&
                   ZARNHwExternalControl(ZARN_HW_CTL_RCPOWER_OFF, 0, nullptr, ZARN_HW_CTL_TYPE_RCPOWER) < 0) {
            ZARN_LOG("Failed to set RCPower off");
            result = 0;
        } else {
            if (std::strcmp(value, "no") == 0) ZARN_LOG("Set RCPower off");
            if (::unlink(kRcPowerMarker) != 0) {
                ZARN_LOG("Can't remove %s", kRcPowerMarker);
                result = 0;
            }
        }
    }

    // The new image goes whatever happened to RC power: it must not be
    // flashed under the old system the rollback brings back.
    ZARN_LOG("Remove new bios ROM");
    const std::string target = std::string(UPDT_BOOT_MOUNT) + "/" + kImage;
    if (!UPDTRunArgv({UPDT_TOOL_RM, "-f", target.c_str()}).ok()) {
        ZARN_LOG("Fail to remove new bios ROM");
        result = 0;
    }
    return result;
}
