// The factory partition: items copied when the running system or the
// archive's loader version asks for them, their manifests assembled from
// the archive's manifest, and the verification of the partition.
#include "updater_factory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "updater_base.h"
#include "updater_codes.h"
#include "updater_files.h"
#include "updater_manifest.h"
#include "updater_models.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "updater_workdir.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

constexpr const char kEfiDir[] = "EFI/boot/";
constexpr const char kManifest[] = UPDT_MANIFEST;
constexpr const char kLoader[] = "ZarnBootLoader.efi";
constexpr const char kScript[] = "startup.nsh";
constexpr const char kFlasher[] = "FvUpdateSpi.efi";
constexpr const char kGrubVer[] = "GRUB_VER";
constexpr const char kGrubKey[] = "GRUB_VERSION";

// Gates: an item is copied when its gate is at most the limit.
constexpr int kLoaderBuildLimit = 5598;
constexpr int kScriptLimit = 2215;
constexpr int kFlasherLimit = 3760;
constexpr int kOldVersionNoLoader = 5599;
constexpr int kOldVersionUnknown = 9999;
constexpr int kNewVersionUnknown = -1;
constexpr int kAttempts = 5;
// Exit status reported when a step fails before its program could run.
constexpr int kNotRun = 2;

// The exit status of an installation of src as dst, through a temporary
// name beside it; 0 when dst is new.
int CopyOnto(const char *src, const std::string &dst, UPDTCopy how = UPDTCopy::kPlain)
{
    return UPDTFileInstall(src, dst, dst + ".tmp", how).exit_status();
}

std::string OnPartition(std::string_view rel)
{
    return std::string(UPDT_BOOT_MOUNT) + "/" + std::string(rel);
}

std::string WorkFile() { return UPDTWorkFile(UPDT_MANIFEST_FACTORY); }

// Unmount failures: the item update's own mount names the boot partition.
constexpr const char kFactoryUnlockNote[] = "Failed to unlock factory partition";
constexpr const char kBootUnlockNote[] = "Failed to unlock boot partition";

// The archive manifest's lines for name into the work file, which is made
// afresh, or appended to. grep's exit status: 0 when a line was found.
int SelectLines(const char *name, bool append)
{
    zarn::UniqueFd out = append ? zarn::UniqueFd(::open(WorkFile().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC))
                                : UPDTFreshFileCreate(WorkFile().c_str());
    if (!out) return kNotRun;
    return UPDTManifestLinesSelect(name, out.get()).exit_status();
}

// 1 to 99 as given, anything else is unknown.
int LoaderVersion(const char *text, int unknown)
{
    if (!text) return unknown;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < 1 || v > 99) return unknown;
    return static_cast<int>(v);
}

// The loader version on the factory partition; a partition without a
// version file first gets the archive's.
int OldLoaderVersion(const UPDTRun &run)
{
    UPDTScopedMount mount(UPDTScopedMount::kFactory, kFactoryUnlockNote);
    if (!mount.Mount()) {
        ZARN_LOG("Failed to mount factory partition");
        return kOldVersionUnknown;
    }
    const std::string path = OnPartition(kGrubVer);
    if (!UPDTEntryExists(path.c_str())) {
        ZARN_LOG("GRUB version file %s does not exist", path.c_str());
        if (!UPDTEntryExists(UPDTInUpdateDir(run, kGrubVer).c_str())) {
            ZARN_LOG("new GRUB version file does not exist");
            return kOldVersionUnknown;
        }
        CopyOnto(UPDTInUpdateDir(run, kGrubVer).c_str(), path);
    }
    char value[64];
    if (ZARNLIBCFileGetKeyValue(path.c_str(), kGrubKey, value, sizeof value, 0) <= 0) {
        ZARN_LOG("Failed to get old GRUB version");
        return kOldVersionUnknown;
    }
    return UPDTFactoryOldLoaderVersion(value);
}

int NewLoaderVersion(const UPDTRun &run)
{
    const std::string version = UPDTInUpdateDir(run, kGrubVer);
    if (!UPDTEntryExists(version.c_str())) {
        ZARN_LOG("GRUB version file does not exist");
        return kNewVersionUnknown;
    }
    // Read through the descriptor checked as a regular file: a FIFO planted
    // in the update directory would hold the run with the lock taken.
    const zarn::UniqueFd fd = UPDTRegularFileOpen(version.c_str());
    char value[64];
    if (!fd || ZARNLIBCFileGetKeyValue(zarn::DescriptorPath(fd.get()).c_str(), kGrubKey, value, sizeof value, 0) <= 0)
        return kNewVersionUnknown;
    return UPDTFactoryNewLoaderVersion(value);
}

// A failed step keeps -1; bits are added to a result that has not failed.
void AddBit(int &result, int bit)
{
    if (result >= 0) result |= bit;
}

} // namespace

int UPDTFactoryOldLoaderVersion(const char *text) { return LoaderVersion(text, kOldVersionUnknown); }

int UPDTFactoryNewLoaderVersion(const char *text) { return LoaderVersion(text, kNewVersionUnknown); }

bool UPDTFactoryLoaderDue(int build, int old_version, int new_version)
{
    // A system this old needs the archive's loader to boot the new system:
    // an archive without one fails the step (and the update rolls back)
    // rather than leaving the old loader under the new boot files.
    return build <= kLoaderBuildLimit || old_version < new_version;
}

bool UPDTFactoryScriptDue(int build, bool in_archive) { return in_archive && build <= kScriptLimit; }

bool UPDTFactoryFlasherDue(int build, bool in_archive, const char *hw)
{
    if (!in_archive || !hw || build > kFlasherLimit) return false;
    for (const char *model : kUpdtFlashUpdaterModels)
        if (std::strncmp(hw, model, std::strlen(model)) == 0) return true;
    return false;
}

int UPDTFactoryItemsUpdate(const UPDTRun &run)
{
    char hw[32] = {};
    if (ZARNHwVersionGet(hw, sizeof hw) != 0) {
        ZARN_LOG("Failed to get HW version");
        return 0;
    }
    const bool have_loader = UPDTEntryExists(UPDTInUpdateDir(run, kLoader).c_str());
    if (!have_loader) ZARN_LOG("GRUB upgrade needed file does not exist");
    const bool have_script = UPDTEntryExists(UPDTInUpdateDir(run, kScript).c_str());
    if (!have_script) ZARN_LOG("Efi startup script upgrade needed file does not exist");
    const bool have_flasher = UPDTEntryExists(UPDTInUpdateDir(run, kFlasher).c_str());
    if (!have_flasher) ZARN_LOG("Flash-image-updater upgrade needed file does not exist");

    char buf[1024];
    if (UPDTRunningBuildRead(buf, sizeof buf) <= 0) {
        ZARN_LOG("Failed to get build number");
        return 0;
    }
    const int build = std::atoi(buf);
    const int old_version = have_loader ? OldLoaderVersion(run) : kOldVersionNoLoader;
    const bool loader_due = UPDTFactoryLoaderDue(build, old_version, NewLoaderVersion(run));

    UPDTScopedMount mount(UPDTScopedMount::kFactory, kBootUnlockNote);
    if (!mount.Mount()) {
        ZARN_LOG("Failed to mount factory partition");
        return 0;
    }

    int result = 0;
    int st;
    if (loader_due) {
        if ((st = SelectLines(kLoader, false)) != 0) {
            ZARN_LOG("Failed to get checksum, Error[%d]", st);
            return -1;
        }
        const std::string efi = OnPartition(kEfiDir);
        UPDTRunArgv({UPDT_TOOL_MKDIR, "-p", efi.c_str()});
        if ((st = CopyOnto(UPDTInUpdateDir(run, kLoader).c_str(), efi + kLoader)) != 0) {
            ZARN_LOG("Failed to update GRUB, Error[%d]", st);
            result = -1;
        } else if ((st = CopyOnto(WorkFile().c_str(), efi + kManifest)) != 0) {
            ZARN_LOG("Failed to update checksum, Error[%d]", st);
            result = -1;
        } else {
            // The version file is stamped once the partition has verified.
            result = UPDT_FACTORY_LOADER;
        }
    }

    if (UPDTFactoryScriptDue(build, have_script)) {
        if ((st = SelectLines(kScript, false)) != 0) {
            ZARN_LOG("Failed to get checksum, Error[%d]", st);
            return -1;
        }
        if ((st = CopyOnto(UPDTInUpdateDir(run, kScript).c_str(), OnPartition(kScript))) != 0) {
            ZARN_LOG("Failed to update EFI startup script, Error[%d]", st);
        } else if ((st = CopyOnto(WorkFile().c_str(), OnPartition(kManifest))) != 0) {
            ZARN_LOG("Failed to update checksum, Error[%d]", st);
            result = -1;
        } else {
            AddBit(result, UPDT_FACTORY_SCRIPT);
        }
    }

    if (UPDTFactoryFlasherDue(build, have_flasher, hw)) {
        // Appending keeps the script's line in the root manifest.
        if ((st = SelectLines(kFlasher, result >= UPDT_FACTORY_SCRIPT)) != 0) {
            ZARN_LOG("Failed to get checksum, Error[%d]", st);
            return -1;
        }
        if ((st = CopyOnto(UPDTInUpdateDir(run, kFlasher).c_str(), OnPartition(kFlasher))) != 0) {
            ZARN_LOG("Failed to update flash image updater, Error[%d]", st);
            return result;
        }
        AddBit(result, UPDT_FACTORY_FLASHER);
        if ((st = CopyOnto(WorkFile().c_str(), OnPartition(kManifest))) != 0) {
            ZARN_LOG("Failed to update checksum, Error[%d]", st);
            result = -1;
        }
    }
    return result;
}

extern "C" int ZARNFactoryVerifyPatch(int mask)
{
    if (mask <= 0) {
        ZARN_LOG_FN("ZARNFactoryVerifyPatch", "invalid parameters.");
        return -1;
    }
    // Any manifest that does not match fails the whole partition.
    bool ok = true;
    if (mask & UPDT_FACTORY_LOADER) ok = ZARNCksumCheckDir(OnPartition(kEfiDir).c_str()) == 0;
    if (ok && mask >= UPDT_FACTORY_SCRIPT) ok = ZARNCksumCheckDir(UPDT_BOOT_MOUNT) == 0;
    if (!ok) {
        ZARN_LOG_FN("ZARNFactoryVerifyPatch", "fail to verify checksum.");
        return -1;
    }
    return 0;
}

int UPDTFactoryUpdate(const UPDTRun &run, int *group_abort)
{
    if (!group_abort) {
        ZARN_LOG("Error parameter");
        return UPDT_EXIT_FLASH;
    }
    *group_abort = 0;
    int result = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int r = UPDTFactoryItemsUpdate(run);
        if (r == 0) return 0;
        if (r < 0) {
            ZARN_LOG_AT(LOG_INFO, "failed to update factory partition, retry %d", attempt);
            result = r;
            continue;
        }
        UPDTScopedMount mount(UPDTScopedMount::kFactory, kFactoryUnlockNote);
        if (!mount.Mount()) {
            ZARN_LOG("Failed to mount factory partition");
            result = UPDT_EXIT_FLASH;
            continue;
        }
        if (ZARNFactoryVerifyPatch(r) == 0) {
            // Only a verified loader makes the partition's version current.
            if (r & UPDT_FACTORY_LOADER) CopyOnto(UPDTInUpdateDir(run, kGrubVer).c_str(), OnPartition(kGrubVer));
            return 0;
        }
        mount.Release();
        ZARN_LOG("failed to verify images, retry %d", attempt);
        if (run.options.group) {
            *group_abort = 1;
            return UPDT_EXIT_FLASH;
        }
        result = UPDT_EXIT_FLASH;
    }
    return result;
}

int UPDTFactoryGroupCopy(const UPDTRun &run)
{
    struct Item {
        const char *name;
        std::string target;
    };
    const Item items[] = {
        {UPDT_RAMDISK, OnPartition(UPDT_RAMDISK)},
        {UPDT_KERNEL, OnPartition(UPDT_KERNEL)},
        {"grub.conf", OnPartition(std::string(kEfiDir) + "grub.conf")},
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool ok = false;
        {
            UPDTScopedMount mount(UPDTScopedMount::kFactory, kFactoryUnlockNote);
            if (!mount.Mount()) {
                ZARN_LOG("Failed to mount factory partition");
            } else {
                ok = true;
                for (const Item &item : items) {
                    if (CopyOnto(UPDTInUpdateDir(run, item.name).c_str(), item.target, UPDTCopy::kRunHere) != 0) {
                        ZARN_LOG("Failed to update %s on zarnboot1", item.name);
                        ok = false;
                        break;
                    }
                }
            }
        }
        if (ok) return 0;
        ZARN_LOG_AT(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
    }
    return -1;
}
